// SPDX-License-Identifier: MIT
// FB2 read by position. The book object and the full record need the
// description, which an FB2 book keeps at its start, the encryption test,
// which must see every byte up to the first NUL, and, for the record's
// cover facts, the binaries from the end of the book back to the cover's: a
// large book is read a piece at a time into one buffer that stays in the
// processor's cache, and its last megabytes, rather than copied whole into
// fresh memory that the kernel must clear first. The cover itself, a small
// book, a book read through a host's callback, a book whose text is
// converted and one whose description does not end early in the book are
// read from the file loaded whole, as the whole-buffer reader reads them.
#include "eb_fb2.h"
#include "eb_fb2_marker.h"
#include "eb_file.h"

#include <algorithm>
#include <cstdint>

namespace quelvant {

namespace {

// The piece size: above the usual small book (read whole, in one piece), and
// small enough that the head and the piece after it stay in a core's cache.
constexpr size_t k_piece = 256 * 1024;

// The end of the book read for the cover binary: this much first, then
// twice as much at a time up to the most.
constexpr size_t k_first_tail = 1 << 20;
constexpr size_t k_most_tail = 16 << 20;

// The whole file, read by the whole-buffer reader.
int read_loaded(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    // A failed read leaves the source failed, which the dispatcher reports
    // with the book's name.
    c_str data = load_whole(src, "FB2 book");
    if (!data)
        return -1;
    return parse_fb2(data.get(), static_cast<size_t>(src.size()), meta, want_cover, full);
}

// True when the head alone gives what is read from the description: its
// text is used as it stands and holds the whole description.
bool head_suffices(const char *head, bool record) {
    c_str converted;
    return fb2_utf8_text(head, k_piece, converted).data() == head &&
           fb2_head_holds_description(head, k_piece, record);
}

// The encryption test over the head, the file after it up to `tail` (the
// book's last bytes, read already) a piece at a time, then tail, up to the
// first NUL; false when a read fails.
bool scan_markers(byte_source &src, fb2_marker_stream &markers, const char *head, char *piece,
                  std::string_view tail) {
    if (markers.feed(head, k_piece))
        return true;
    const uint64_t end = src.size() - tail.size();
    for (uint64_t off = k_piece; off < end;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(k_piece, end - off));
        if (!src.read(off, n, piece))
            return false;
        if (markers.feed(piece, n))
            return true;
        off += n;
    }
    if (!tail.empty())
        markers.feed(tail.data(), tail.size());
    return true;
}

enum class tail_read { decided, undecided, failed };

// The last bytes of the book that decide where its cover binary is, after
// the head, into tail (none when the head names no cover).
tail_read read_tail(byte_source &src, const char *head, c_str &tail, std::string_view &view) {
    view = std::string_view(head, 0);
    if (fb2_tail_holds_cover(head, k_piece, view))
        return tail_read::decided;
    const uint64_t after_head = src.size() - k_piece;
    for (size_t len = k_first_tail;; len *= 2) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(len, after_head));
        tail = read_buffer(take);
        if (!src.read(src.size() - take, take, tail.get()))
            return tail_read::failed;
        view = std::string_view(tail.get(), take);
        if (fb2_tail_holds_cover(head, k_piece, view))
            return tail_read::decided;
        if (take == after_head || len >= k_most_tail)
            return tail_read::undecided;
    }
}

} // namespace

int parse_fb2_source(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    // A host's callback may be remote: there one request for the whole book
    // costs less than one per piece.
    if (want_cover || !src.cheap_reads() || src.size() <= k_piece)
        return read_loaded(src, meta, want_cover, full);
    // The head, kept for the description, and a piece for the rest.
    c_str buffer = read_buffer(2 * k_piece);
    char *head = buffer.get(), *piece = head + k_piece;
    if (!src.read(0, k_piece, head))
        return -1;
    if (!head_suffices(head, full != nullptr))
        return read_loaded(src, meta, 0, full);
    // The record's cover binary, looked for in the book's last bytes, which
    // the encryption test then reads from memory.
    c_str tail;
    std::string_view binaries;
    if (full) {
        tail_read t = read_tail(src, head, tail, binaries);
        if (t == tail_read::failed)
            return -1;
        if (t == tail_read::undecided)
            return read_loaded(src, meta, 0, full);
    }
    replace_str(meta->format, copy_text("fb2"));
    fb2_marker_stream markers;
    if (!scan_markers(src, markers, head, piece, binaries))
        return -1;
    if (markers.found())
        return refuse_encrypted_fb2(meta);
    return read_fb2_description(head, k_piece, meta, 0, full, binaries);
}

} // namespace quelvant
