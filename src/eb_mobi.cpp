// SPDX-License-Identifier: MIT
// The Mobipocket/AZW/AZW3 reader. A PalmDB container: a 78-byte header, a
// list of record offsets, then the records. Record 0 holds the PalmDOC header,
// the MOBI header and an optional EXTH block of tagged metadata; one of the
// image records is the cover. Only the PalmDB header, the record-list entries
// it needs, record 0 and (when asked for) the cover record are read: the
// book's text records are never touched, and nothing is decompressed. The
// header, the first list entries and usually record 0 come in one read of
// the file's start.
//
// The same code serves a whole buffer in memory (eb_parse_mobi) and an open
// file read range by range (parse_mobi with a file source), so that a large
// book costs what its metadata costs. Every integer is big-endian and every
// read is checked against the extent it comes from.
#include "eb_charset.h"
#include "eb_cover_image.h"
#include "eb_readers.h"
#include "eb_record_readers.h"
#include "eb_support.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

using namespace quelvant;

namespace {

// PalmDB header, offsets from the start of the file.
constexpr size_t k_palmdb_header = 78;   // fixed part, then the record list
constexpr size_t k_db_name_len = 32;     // 0: database name, NUL-padded; the title fallback
constexpr size_t k_record_count_at = 76; // u16: number of records N
constexpr size_t k_record_entry = 8;     // list entry: u32 offset from the file start, attrs, id

// The first read takes one page of the file: the PalmDB header, the start of
// the record list and, in most books, record 0 too, for the cost of one small
// read. A larger first read costs little warm, but from the disk the kernel
// answers it with a larger readahead (16 KiB read cold cost a third more).
constexpr size_t k_head_read = 4 * 1024;

// The page the kernel copies file bytes in, and the fewest bytes the first
// read of the cover's header takes.
constexpr size_t k_page = 4 * 1024;
constexpr size_t k_cover_least = 512;

// Record 0, offsets from its start. A field counts only when record 0 is at
// least as long as its k_min_for_* size; shorter headers come from old or
// damaged writers, and a missing field then takes its "absent" meaning.
constexpr size_t k_encryption_at = 12;       // u16: nonzero means DRM
constexpr size_t k_magic_at = 16;            // "MOBI": the MOBI header follows PalmDOC's
constexpr size_t k_header_length_at = 20;    // u32: MOBI header length, counted from 16
constexpr size_t k_mobi_type_at = 24;        // u32: 248 is a KF8 book
constexpr size_t k_text_encoding_at = 28;    // u32: 1252 or 65001
constexpr size_t k_file_version_at = 36;     // u32: above 7 is a KF8 book
constexpr size_t k_full_name_offset_at = 84; // u32, from the start of record 0
constexpr size_t k_full_name_length_at = 88; // u32
constexpr size_t k_locale_at = 92;           // u32: Windows locale of the book's language
constexpr size_t k_first_image_at = 108;     // u32: record number of the first image
constexpr size_t k_exth_flags_at = 128;      // u32: bit 0x40 announces the EXTH block

constexpr size_t k_min_record0 = 16;
constexpr size_t k_min_for_magic = 20;
constexpr size_t k_min_for_encoding = 32;
constexpr size_t k_min_for_flavour = 40;
constexpr size_t k_min_for_full_name = 100;
constexpr size_t k_min_for_locale = 96;
constexpr size_t k_min_for_first_image = 128;
constexpr size_t k_min_for_exth_flags = 144;

constexpr uint32_t k_min_header_length = 8;
constexpr uint32_t k_mobi_type_kf8 = 248;
constexpr uint32_t k_last_mobi7_version = 7;
constexpr uint32_t k_encoding_cp1252 = 1252;
constexpr uint32_t k_exth_present = 0x40;

// EXTH block at record-0 offset 16 + header length: "EXTH", u32 block length
// (from the magic, these 12 bytes included), u32 record count, then records
// of u32 type, u32 length (these 8 bytes included) and the data.
constexpr size_t k_exth_head = 12;
constexpr size_t k_exth_length_at = 4;
constexpr size_t k_exth_count_at = 8;
constexpr size_t k_exth_record_head = 8;

constexpr uint32_t k_exth_author = 100;
constexpr uint32_t k_exth_asin = 113;
constexpr uint32_t k_exth_cover_offset = 201; // u32 in the data: image number of the cover
constexpr uint32_t k_exth_asin_alt = 504;
constexpr uint32_t k_exth_language = 524;
constexpr uint32_t k_exth_kf8_boundary = 121; // u32: first record of a hybrid's KF8 part
constexpr uint32_t k_no_cover = 0xFFFFFFFF;

// Big-endian reads of bytes[0, len). The bound test cannot wrap: off is
// compared with len before len - off is formed.
bool be32_at(const unsigned char *bytes, size_t len, size_t off, uint32_t *out) {
    if (off > len || len - off < 4)
        return false;
    const unsigned char *p = bytes + off;
    *out = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return true;
}

bool be16_at(const unsigned char *bytes, size_t len, size_t off, uint16_t *out) {
    if (off > len || len - off < 2)
        return false;
    *out = static_cast<uint16_t>((bytes[off] << 8) | bytes[off + 1]);
    return true;
}

// The text of n stored bytes: the trailing NUL and space bytes (the padding
// that PalmDB and MOBI writers leave) dropped, then cut at the first NUL.
std::string_view stored_text(const unsigned char *bytes, size_t n) {
    const char *s = reinterpret_cast<const char *>(bytes);
    while (n > 0 && (s[n - 1] == '\0' || s[n - 1] == ' '))
        --n;
    const void *nul = std::memchr(s, '\0', n);
    return {s, nul ? static_cast<size_t>(static_cast<const char *>(nul) - s) : n};
}

// Heap copy of the stored text of n bytes.
c_str dup_n(const unsigned char *bytes, size_t n) {
    return copy_text(stored_text(bytes, n));
}

// What the reader knows of the book while it works through it.
struct mobi_book {
    byte_source *src = nullptr;
    eb_meta *meta = nullptr;
    full_record *full = nullptr; // the fuller record, when one is asked for
    uint64_t size = 0;
    unsigned char palm[k_palmdb_header] = {};
    uint32_t records = 0;
    const unsigned char *head = nullptr; // the first min(size, k_head_read) bytes
    size_t head_len = 0;
    // Where the head is read to when the source shows no view of it: on the
    // stack, since freeing a heap block of this size costs more than the read.
    unsigned char head_room[k_head_read];
    const unsigned char *rec0 = nullptr; // a view of the source, or rec0_copy's bytes
    size_t rec0_len = 0;
    byte_store rec0_copy;
    bool cp1252 = false;
    uint32_t first_image = 0;
    bool has_cover_offset = false;
    uint32_t cover_offset = 0;
    // For the full record only. It reads the title and the asin as views of
    // the book's bytes (or of their UTF-8 forms, kept in the rooms) instead of
    // the book object's copies, which it leaves unset.
    bool hybrid = false;
    bool has_full_name = false;
    std::string_view full_name; // the record-0 full name, when has_full_name
    std::string_view title;     // the full name, else the database name
    bool has_asin = false;
    std::string_view asin; // the first EXTH 113 or 504 with data, when has_asin
    c_str full_name_room, title_room, asin_room;
};

// Offsets of the header fields are tested against record 0's size before
// they are read; a field outside it reads as 0.
uint32_t rec0_u32(const mobi_book &b, size_t off) {
    uint32_t v = 0;
    be32_at(b.rec0, b.rec0_len, off, &v);
    return v;
}

// A stored text: the trimmed bytes, in UTF-8 when the book declares
// Windows-1252, whose accented letters would otherwise reach hosts as bytes
// that are not valid UTF-8.
c_str book_text(const mobi_book &b, const unsigned char *bytes, size_t n) {
    std::string_view text = stored_text(bytes, n);
    return b.cp1252 ? cp1252_to_utf8(text.data(), text.size()) : copy_text(text);
}

// A stored text for the full record: a view of the bytes, or their UTF-8
// form kept in room when the book declares Windows-1252.
std::string_view full_text(const mobi_book &b, const unsigned char *bytes, size_t n, c_str &room) {
    std::string_view text = stored_text(bytes, n);
    if (!b.cp1252)
        return text;
    room = cp1252_to_utf8(text.data(), text.size());
    return room.get();
}

// A source read that fails inside the size the source reported means the
// file changed or failed under us; the frame reports it for the path.
int short_read() {
    eb_set_error("short read");
    return -1;
}

// Offsets of records i and, when next is not null, i + 1 (which must exist)
// from the record list, which has been checked to lie in the source: from
// the head when the entries lie in it, else in one read.
bool record_offsets(mobi_book &b, uint32_t i, uint64_t *out, uint64_t *next) {
    const uint64_t at = k_palmdb_header + k_record_entry * uint64_t{i};
    unsigned char entries[k_record_entry + 4];
    const size_t n = next ? sizeof entries : 4;
    const unsigned char *p = entries;
    if (at + n <= b.head_len)
        p = b.head + at;
    else if (!b.src->read(at, n, entries))
        return false;
    uint32_t v = 0;
    be32_at(p, n, 0, &v);
    *out = v;
    if (next) {
        be32_at(p, n, k_record_entry, &v);
        *next = v;
    }
    return true;
}

// Offset of record i from the record list (see record_offsets).
bool record_offset(mobi_book &b, uint32_t i, uint64_t *out) {
    return record_offsets(b, i, out, nullptr);
}

// Finds record 0 and makes its bytes available. Record 0 ends where record 1
// begins, unless record 1's offset is unusable: then the rest of the file is
// taken, so that a damaged list still lets the metadata be found.
int locate_record0(mobi_book &b) {
    uint64_t start = 0;
    if (!record_offset(b, 0, &start))
        return short_read();
    if (start >= b.size) {
        eb_set_error("MOBI record 0 offset invalid");
        return -1;
    }
    uint64_t end = b.size, next = 0;
    if (b.records >= 2) {
        if (!record_offset(b, 1, &next))
            return short_read();
        if (next > start && next <= b.size)
            end = next;
    }
    b.rec0_len = static_cast<size_t>(end - start);
    if (b.rec0_len < k_min_record0) {
        eb_set_error("MOBI record 0 too small");
        return -1;
    }
    if (end <= b.head_len)
        b.rec0 = b.head + start;
    else
        b.rec0 = fetch(*b.src, start, b.rec0_len, b.rec0_copy);
    if (!b.rec0)
        return short_read();
    return 0;
}

// The KF8 flavour shows in either field: KF8 writers set the type, and some
// converters only the version.
void read_flavour(mobi_book &b) {
    if (b.rec0_len < k_min_for_flavour)
        return;
    if (rec0_u32(b, k_mobi_type_at) != k_mobi_type_kf8 &&
        rec0_u32(b, k_file_version_at) <= k_last_mobi7_version)
        return;
    if (b.full)
        b.full->format = "azw3";
    else
        replace_str(b.meta->format, copy_text("azw3"));
}

// Where the full name lies in record 0; false when it does not lie wholly
// inside it.
bool full_name_extent(const mobi_book &b, uint32_t &off, uint32_t &len) {
    if (b.rec0_len < k_min_for_full_name)
        return false;
    off = rec0_u32(b, k_full_name_offset_at);
    len = rec0_u32(b, k_full_name_length_at);
    return off != 0 && len != 0 && off <= b.rec0_len && len <= b.rec0_len - off;
}

// The full name when it lies wholly inside record 0, else the database name.
void read_title(mobi_book &b) {
    uint32_t off = 0, len = 0;
    if (b.full) {
        b.has_full_name = full_name_extent(b, off, len);
        if (b.has_full_name)
            b.full_name = full_text(b, b.rec0 + off, len, b.full_name_room);
        b.title =
            !b.full_name.empty() ? b.full_name : full_text(b, b.palm, k_db_name_len, b.title_room);
        return;
    }
    if (full_name_extent(b, off, len))
        replace_str(b.meta->title, book_text(b, b.rec0 + off, len));
    if (!b.meta->title || !b.meta->title[0])
        replace_str(b.meta->title, book_text(b, b.palm, k_db_name_len));
}

// The first record with data fills a text field; later ones never replace it.
void take_text(const mobi_book &b, char *&field, const unsigned char *data, size_t n) {
    if (!field && n > 0)
        field = book_text(b, data, n).release();
}

// An EXTH record for the full record.
void take_full_exth(mobi_book &b, uint32_t type, const unsigned char *data, size_t n) {
    if (type == k_exth_kf8_boundary) {
        uint32_t boundary = 0;
        b.hybrid = be32_at(data, n, 0, &boundary) && boundary != k_no_cover;
        return;
    }
    if (n == 0 || type == k_exth_cover_offset)
        return;
    // A UTF-8 book's texts go to the record as views of record 0.
    std::string_view text = stored_text(data, n);
    if (!b.cp1252) {
        mobi_record_exth(*b.full, type, text);
        return;
    }
    c_str converted = cp1252_to_utf8(text.data(), text.size());
    mobi_record_exth(*b.full, type, converted.get());
}

void take_exth(mobi_book &b, uint32_t type, const unsigned char *data, size_t n) {
    if (b.full) {
        take_full_exth(b, type, data, n);
        // Of the book object's fields, the full record reads only the asin
        // (as a view) and the cover.
        if ((type == k_exth_asin || type == k_exth_asin_alt) && !b.has_asin && n > 0) {
            b.has_asin = true;
            b.asin = full_text(b, data, n, b.asin_room);
        }
        if (type != k_exth_cover_offset)
            return;
    }
    switch (type) {
    case k_exth_author:
        take_text(b, b.meta->author, data, n);
        break;
    case k_exth_asin:
    case k_exth_asin_alt:
        take_text(b, b.meta->asin, data, n);
        break;
    case k_exth_language:
        take_text(b, b.meta->language, data, n);
        break;
    case k_exth_cover_offset:
        // Unlike the texts, a later cover offset replaces an earlier one.
        if (be32_at(data, n, 0, &b.cover_offset))
            b.has_cover_offset = true;
        break;
    default:
        break;
    }
}

// Walks the EXTH block at record-0 offset start. A block or a record that does
// not fit is not an error: the walk keeps what it found before the defect.
void walk_exth(mobi_book &b, uint64_t start) {
    const unsigned char *r = b.rec0;
    const size_t s = b.rec0_len;
    if (start > s || s - start < k_exth_head || std::memcmp(r + start, "EXTH", 4) != 0)
        return;
    const size_t e = static_cast<size_t>(start);
    uint64_t block_end = e + uint64_t{rec0_u32(b, e + k_exth_length_at)};
    if (block_end > s)
        block_end = s; // a block that claims more than record 0 is cut, not refused
    const uint32_t count = rec0_u32(b, e + k_exth_count_at);
    if (count == 0 || e + k_exth_head + k_exth_record_head > block_end)
        return;
    size_t pos = e + k_exth_head;
    for (uint32_t seen = 0;;) {
        const uint32_t type = rec0_u32(b, pos);
        const uint32_t len = rec0_u32(b, pos + 4);
        if (len < k_exth_record_head || len > block_end - pos)
            return;
        take_exth(b, type, r + pos + k_exth_record_head, len - k_exth_record_head);
        if (++seen == count || pos + uint64_t{len} + k_exth_record_head > block_end)
            return;
        pos += len;
    }
}

void set_cover_mime(eb_meta *meta) {
    const unsigned char *c = meta->cover_data;
    const char *mime = "application/octet-stream";
    if (meta->cover_len >= 3 && c[0] == 0xFF && c[1] == 0xD8)
        mime = "image/jpeg";
    else if (meta->cover_len >= 8 && c[0] == 0x89)
        mime = "image/png";
    std::strcpy(meta->cover_mime, mime);
}

enum class extent { found, none, short_read };

// Where the cover record lies. A cover number or extent outside the file is
// none: the book declares a cover it does not hold.
extent cover_extent(mobi_book &b, uint64_t &start, uint64_t &end) {
    const uint64_t k = uint64_t{b.first_image} + b.cover_offset; // unwrapped
    if (k >= b.records)
        return extent::none;
    start = 0;
    end = b.size;
    // Both entries in one read: a remote book pays one request for them.
    if (!record_offsets(b, static_cast<uint32_t>(k), &start, k + 1 < b.records ? &end : nullptr))
        return extent::short_read;
    if (start >= b.size || end <= start || end > b.size)
        return extent::none;
    return extent::found;
}

// Copies the cover record; a book without one left without cover bytes.
int load_cover(mobi_book &b) {
    uint64_t start = 0, end = 0;
    extent where = cover_extent(b, start, end);
    if (where != extent::found)
        return where == extent::short_read ? short_read() : 0;
    const size_t n = static_cast<size_t>(end - start);
    c_ptr<unsigned char> bytes(or_throw(static_cast<unsigned char *>(std::malloc(n))));
    if (!b.src->read(start, n, bytes.get()))
        return short_read();
    b.meta->cover_data = bytes.release();
    b.meta->cover_len = n;
    set_cover_mime(b.meta);
    return 0;
}

// The first read of the cover's header from a file: to the end of the page
// it starts in, or a page's worth when fewer than k_cover_least bytes are
// left in it. Most headers lie in the first few hundred bytes, and the kernel
// copies a read inside one page for less than one across two.
size_t cover_first_read(uint64_t start) {
    const size_t n = k_page - static_cast<size_t>(start % k_page);
    return n < k_cover_least ? k_page : n;
}

// The record-0 facts for the full record, once the header has been read. A
// PalmDOC-only book (no MOBI header) gives its database name alone.
void finish_full_record(mobi_book &b, bool mobi_header = true) {
    mobi_facts f;
    if (mobi_header && b.rec0_len >= k_min_for_flavour)
        f.file_version = rec0_u32(b, k_file_version_at);
    if (mobi_header && b.rec0_len >= k_min_for_encoding)
        f.text_encoding = rec0_u32(b, k_text_encoding_at);
    if (mobi_header && b.rec0_len >= k_min_for_locale)
        f.locale = rec0_u32(b, k_locale_at);
    f.kf8 = b.full->format == "azw3";
    f.hybrid = b.hybrid;
    if (b.has_full_name)
        f.full_name = b.full_name;
    f.title = b.title;
    f.asin = b.asin;
    f.has_cover = b.meta->has_cover != 0;
    f.cover_record = b.first_image + b.cover_offset;
    mobi_record_header(*b.full, f);
    uint64_t start = 0, end = 0;
    if (f.has_cover && cover_extent(b, start, end) == extent::found) {
        range_source image(*b.src, start, end - start);
        if (b.src->cheap_reads())
            note_cover_image(b.full->cover_info, image, cover_first_read(start));
        else
            note_cover_image(b.full->cover_info, image);
    }
}

// Everything after the MOBI magic. Only a header length too short to be one
// fails the book; every later defect just leaves its item out.
int read_mobi_fields(mobi_book &b, int want_cover) {
    const uint32_t header_len = rec0_u32(b, k_header_length_at);
    if (header_len < k_min_header_length) {
        eb_set_error("invalid MOBI header length");
        return -1;
    }
    b.cp1252 =
        b.rec0_len >= k_min_for_encoding && rec0_u32(b, k_text_encoding_at) == k_encoding_cp1252;
    read_flavour(b);
    if (b.rec0_len >= k_min_for_first_image)
        b.first_image = rec0_u32(b, k_first_image_at) & 0xFFFF; // a u16 field in practice
    read_title(b);
    if (b.rec0_len < k_min_for_exth_flags || !(rec0_u32(b, k_exth_flags_at) & k_exth_present))
        return 0;
    walk_exth(b, uint64_t{k_magic_at} + header_len);
    if (!b.has_cover_offset || b.cover_offset == k_no_cover || b.first_image == 0)
        return 0;
    b.meta->has_cover = 1;
    // Without a request for the bytes the cover record is neither located nor
    // checked: the declaration is what "has_cover" reports.
    return want_cover ? load_cover(b) : 0;
}

int read_mobi_header(mobi_book &b, int want_cover) {
    int rc = read_mobi_fields(b, want_cover);
    if (b.full && rc == 0)
        finish_full_record(b);
    return rc;
}

bool has_mobi_magic(const mobi_book &b) {
    return b.rec0_len >= k_min_for_magic && std::memcmp(b.rec0 + k_magic_at, "MOBI", 4) == 0;
}

int read_book(mobi_book &b, int want_cover) {
    b.size = b.src->size();
    if (b.size < k_palmdb_header) {
        eb_set_error("MOBI too short for PalmDB header");
        return -1;
    }
    b.head_len = static_cast<size_t>(b.size < k_head_read ? b.size : k_head_read);
    b.head = reinterpret_cast<const unsigned char *>(b.src->view(0, b.head_len));
    if (!b.head) {
        if (!b.src->read(0, b.head_len, b.head_room))
            return short_read();
        b.head = b.head_room;
    }
    std::memcpy(b.palm, b.head, k_palmdb_header);
    // The full record has its own format, and reads not the book object's.
    if (b.full)
        b.full->format = "mobi";
    else
        replace_str(b.meta->format, copy_text("mobi"));
    uint16_t n = 0;
    be16_at(b.palm, sizeof b.palm, k_record_count_at, &n);
    b.records = n;
    if (k_palmdb_header + k_record_entry * uint64_t{b.records} > b.size) {
        eb_set_error("MOBI record list truncated");
        return -1;
    }
    if (b.records == 0) {
        eb_set_error("MOBI has no records");
        return -1;
    }
    if (locate_record0(b) != 0)
        return -1;
    uint16_t encryption = 0;
    be16_at(b.rec0, b.rec0_len, k_encryption_at, &encryption);
    if (encryption != 0) {
        b.meta->drm = 1;
        // Record 0 is never encrypted: the full record reads it all the same.
        if (b.full && has_mobi_magic(b))
            read_mobi_header(b, 0);
        eb_set_error("DRM protected MOBI (encryption type %u); will not decrypt",
                     static_cast<unsigned>(encryption));
        return -1;
    }
    if (!has_mobi_magic(b)) {
        // A plain PalmDOC book: readable text but no metadata beyond the
        // database name, and no encoding field to interpret that name by.
        eb_set_error("no MOBI header (PalmDOC-only); limited support");
        replace_str(b.meta->title, dup_n(b.palm, k_db_name_len));
        if (b.full) {
            b.title = b.meta->title;
            finish_full_record(b, false);
        }
        return 0;
    }
    return read_mobi_header(b, want_cover);
}

} // namespace

namespace quelvant {

// The PalmDB type and creator of a Mobipocket book.
bool sniff_mobi(const char *data, size_t len) {
    return len >= 68 && std::memcmp(data + 60, "BOOKMOBI", 8) == 0;
}

int parse_mobi(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    mobi_book book;
    book.src = &src;
    book.meta = meta;
    book.full = full;
    return read_book(book, want_cover);
}

} // namespace quelvant

/* Reads the Mobipocket metadata of data[0, len) into the zeroed record meta.
 * Returns 0, or -1 with the slot set; a DRM-protected book sets meta->drm. A
 * PalmDOC-only book succeeds with a warning left in the slot. Never throws. */
extern "C" int eb_parse_mobi(const char *data, size_t len, eb_meta *meta, int want_cover) {
    return guarded(
        -1, [&] { return read_from_memory<parse_mobi>(data, len, meta, want_cover, nullptr); });
}
