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

// The same test by one code path, for the tests to hold every path to the
// same answers. Paths the processor lacks return the portable one's answer.
enum class marker_path { portable, sse2, avx2 };
bool has_fb2_encryption_marker_by(marker_path path, const char *text, size_t n) noexcept;

} // namespace quelvant

#endif
