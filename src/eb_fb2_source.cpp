// SPDX-License-Identifier: MIT
// FB2 read by position. The book object needs the description, which an FB2
// book keeps at its start, and the encryption test, which must see every
// byte up to the first NUL: a large book is read a piece at a time into one
// buffer that stays in the processor's cache, rather than copied whole into
// fresh memory that the kernel must clear first. The full record and the
// cover need the binaries too: they, a small book, a book whose text is
// converted and one whose description does not end early in the book read
// the file loaded whole, as the whole-buffer reader does.
#include "eb_fb2.h"
#include "eb_fb2_marker.h"
#include "eb_file.h"

#include <algorithm>
#include <memory>

namespace quelvant {

namespace {

// The piece size: above the usual small book (read whole, in one piece), and
// small enough that the head and the piece after it stay in a core's cache.
constexpr size_t k_piece = 256 * 1024;

// The whole file, read by the whole-buffer reader.
int read_loaded(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    // A failed read leaves the source failed, which the dispatcher reports
    // with the book's name.
    c_str data = load_whole(src, "FB2 book");
    if (!data)
        return -1;
    return parse_fb2(data.get(), static_cast<size_t>(src.size()), meta, want_cover, full);
}

// True when the head alone gives the book object: its text is used as it
// stands and holds the whole description.
bool head_suffices(const char *head, size_t len) {
    c_str converted;
    return fb2_utf8_text(head, len, converted).data() == head &&
           fb2_head_holds_description(head, len);
}

// The encryption test over the head and then the rest of the file, a piece
// at a time up to the first NUL; false when a read fails.
bool scan_markers(byte_source &src, fb2_marker_stream &markers, const char *head, char *piece) {
    if (markers.feed(head, k_piece))
        return true;
    const uint64_t size = src.size();
    for (uint64_t off = k_piece; off < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(k_piece, size - off));
        if (!src.read(off, n, piece))
            return false;
        if (markers.feed(piece, n))
            return true;
        off += n;
    }
    return true;
}

} // namespace

int parse_fb2_source(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    const uint64_t size = src.size();
    if (want_cover || full || size <= k_piece)
        return read_loaded(src, meta, want_cover, full);
    // The head, kept for the description, and a piece for the rest.
    std::unique_ptr<char[]> buffer(new char[2 * k_piece]);
    char *head = buffer.get(), *piece = head + k_piece;
    if (!src.read(0, k_piece, head))
        return -1;
    if (!head_suffices(head, k_piece))
        return read_loaded(src, meta, 0, nullptr);
    replace_str(meta->format, copy_text("fb2"));
    fb2_marker_stream markers;
    if (!scan_markers(src, markers, head, piece))
        return -1;
    if (markers.found())
        return refuse_encrypted_fb2(meta);
    return read_fb2_description(head, k_piece, meta, 0, nullptr);
}

} // namespace quelvant
