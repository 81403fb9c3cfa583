// SPDX-License-Identifier: MIT
// The FB2 encryption test: does "<encrypted" or "FictionBookEncryption"
// occur in a text before its first NUL byte? It runs over every byte of every
// book, so it is one vector pass at memory speed rather than two substring
// searches.
#ifndef QUELVANT_EB_FB2_MARKER_H
#define QUELVANT_EB_FB2_MARKER_H

#include <cstddef>

namespace quelvant {

// True when either marker lies wholly in text[0, n) before the first NUL
// byte (case-sensitive). Reads nothing outside text[0, n).
bool has_fb2_encryption_marker(const char *text, size_t n) noexcept;

// What the search meets first in text[0, n): a marker, a NUL (with no
// marker before it), or neither (the text may go on).
enum class marker_scan { marker, nul, neither };
marker_scan scan_fb2_encryption_markers(const char *text, size_t n) noexcept;

// The same tests by one code path, for the tests to hold every path to the
// same answers. Paths the processor lacks return the portable one's answer.
enum class marker_path { portable, sse2, avx2, avx512 };
bool has_fb2_encryption_marker_by(marker_path path, const char *text, size_t n) noexcept;
marker_scan scan_fb2_encryption_markers_by(marker_path path, const char *text, size_t n) noexcept;

// The test over a text read in pieces, in order (one buffer reused for
// them): a marker that straddles two pieces is found as in the whole text.
class fb2_marker_stream {
  public:
    // Looks at the next piece; true once the answer is known (a marker, or a
    // NUL before any), after which no more pieces are needed.
    bool feed(const char *piece, size_t n) noexcept;
    // The answer for the text fed so far.
    bool found() const noexcept { return result_ == marker_scan::marker; }

  private:
    void keep_last(const char *piece, size_t n) noexcept;
    // One byte fewer than the longer marker: what a marker that the next
    // piece ends can have begun with.
    static constexpr size_t k_keep = 20;
    char kept_[k_keep];
    size_t kept_len_ = 0;
    marker_scan result_ = marker_scan::neither;
};

} // namespace quelvant

#endif
