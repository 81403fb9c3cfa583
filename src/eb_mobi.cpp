// The Mobipocket/AZW/AZW3 reader. A PalmDB container: a 78-byte header, a
// list of record offsets, then the records. Record 0 holds the PalmDOC
// header, the MOBI header and an optional EXTH block of tagged metadata; one
// of the image records is the cover. Only the header, the record list entries
// used, record 0 and (when asked for) the cover record are read; the book's
// text records are never touched.
//
// All integers are big-endian. PalmDB header (offsets from the file start):
//   0  32  database name, NUL-padded (title fallback)
//   60  8  type and creator, "BOOKMOBI" (tested by the dispatcher)
//   76  2  record count N; then N entries of 8 bytes, offset first
// Record 0 (offsets from its start; a field counts only if record 0 reaches
// the size given in the last column):
//   12  2  encryption type, nonzero means DRM                   16
//   16  4  "MOBI"                                               20
//   20  4  MOBI header length, counted from offset 16           20
//   24  4  MOBI type, 248 means AZW3                            40
//   28  4  text encoding, 1252 or 65001                         32
//   36  4  file version, above 7 means AZW3                     40
//   84  4  full name offset, 88 4 full name length             100
//  108  4  first image record (low 16 bits used)               128
//  128  4  EXTH flags, bit 0x40: an EXTH block follows         144
// EXTH block at 16 + header length: "EXTH", block length, record count, then
// records of {type, length including these 8 bytes, data}.
#include "eb_charset.h"
#include "eb_readers.h"
#include "eb_support.h"

#include <cstring>

using namespace quelvant;

namespace {

constexpr size_t k_palmdb_header = 78;
constexpr size_t k_db_name = 32;
constexpr size_t k_record_count_at = 76;
constexpr size_t k_record_entry = 8;

constexpr size_t k_encryption_at = 12;
constexpr size_t k_magic_at = 16;
constexpr size_t k_header_length_at = 20;
constexpr size_t k_mobi_type_at = 24;
constexpr size_t k_text_encoding_at = 28;
constexpr size_t k_file_version_at = 36;
constexpr size_t k_full_name_offset_at = 84;
constexpr size_t k_full_name_length_at = 88;
constexpr size_t k_first_image_at = 108;
constexpr size_t k_exth_flags_at = 128;

constexpr size_t k_min_record0 = 16;
constexpr size_t k_min_for_magic = 20;
constexpr size_t k_min_for_encoding = 32;
constexpr size_t k_min_for_flavour = 40;
constexpr size_t k_min_for_full_name = 100;
constexpr size_t k_min_for_first_image = 128;
constexpr size_t k_min_for_exth_flags = 144;

constexpr uint32_t k_exth_present = 0x40;
constexpr uint32_t k_mobi_type_kf8 = 248;
constexpr uint32_t k_last_mobi_version = 7;
constexpr uint32_t k_cp1252 = 1252;
constexpr uint32_t k_no_cover = 0xFFFFFFFF;

constexpr uint32_t k_exth_author = 100;
constexpr uint32_t k_exth_asin = 113;
constexpr uint32_t k_exth_asin_alt = 504;
constexpr uint32_t k_exth_language = 524;
constexpr uint32_t k_exth_cover_offset = 201;

// Reads a big-endian field of bytes[0, len); false when it does not fit. The
// test cannot wrap: off is compared with len before len - off is formed.
bool be32_at(const unsigned char *bytes, size_t len, size_t off, uint32_t &out) {
    if (off > len || len - off < 4)
        return false;
    const unsigned char *p = bytes + off;
    out = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return true;
}

bool be16_at(const unsigned char *bytes, size_t len, size_t off, uint16_t &out) {
    if (off > len || len - off < 2)
        return false;
    out = static_cast<uint16_t>((bytes[off] << 8) | bytes[off + 1]);
    return true;
}

// A heap copy of n bytes with trailing NUL and space bytes removed.
char *dup_n(const unsigned char *bytes, size_t n) {
    char *s = dup_bytes(reinterpret_cast<const char *>(bytes), n);
    if (!s)
        return nullptr;
    for (size_t i = n; i-- > 0 && (s[i] == '\0' || s[i] == ' ');)
        s[i] = '\0';
    return s;
}

// A stored string: the trimmed bytes, in UTF-8 when the book's text encoding
// is Windows-1252 (a Latin-1 title would otherwise reach hosts as bytes that
// are not valid UTF-8). NULL when memory runs out.
char *book_text(const unsigned char *bytes, size_t n, bool cp1252) {
    char *raw = dup_n(bytes, n);
    if (!raw || !cp1252)
        return raw;
    char *utf8 = cp1252_to_utf8(raw, std::strlen(raw));
    std::free(raw);
    return utf8;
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

class mobi_reader {
  public:
    mobi_reader(byte_source &src, eb_meta *meta, int want_cover)
        : src_(src), meta_(meta), want_cover_(want_cover != 0) {}

    int run() {
        size_ = src_.size();
        if (size_ < k_palmdb_header) {
            eb_set_error("MOBI too short for PalmDB header");
            return -1;
        }
        if (!src_.read(0, k_palmdb_header, header_))
            return short_read();
        replace_str(meta_->format, eb_strdup("mobi"));
        uint16_t n = 0;
        be16_at(header_, sizeof header_, k_record_count_at, n);
        records_ = n;
        if (k_palmdb_header + k_record_entry * uint64_t{records_} > size_) {
            eb_set_error("MOBI record list truncated");
            return -1;
        }
        if (records_ == 0) {
            eb_set_error("MOBI has no records");
            return -1;
        }
        return read_record0();
    }

  private:
    int short_read() {
        eb_set_error("short read");
        return -1;
    }

    // Offset of record i, which the record-list test guarantees is present.
    bool record_offset(uint32_t i, uint64_t &out) {
        unsigned char entry[4];
        if (!src_.read(k_palmdb_header + k_record_entry * uint64_t{i}, sizeof entry, entry))
            return false;
        uint32_t v = 0;
        be32_at(entry, sizeof entry, 0, v);
        out = v;
        return true;
    }

    int read_record0() {
        uint64_t r0 = 0, r1 = 0;
        if (!record_offset(0, r0))
            return short_read();
        if (r0 >= size_) {
            eb_set_error("MOBI record 0 offset invalid");
            return -1;
        }
        uint64_t end = size_;
        if (records_ >= 2) {
            if (!record_offset(1, r1))
                return short_read();
            if (r1 > r0 && r1 <= size_)
                end = r1;
        }
        rec0_len_ = static_cast<size_t>(end - r0);
        if (rec0_len_ < k_min_record0) {
            eb_set_error("MOBI record 0 too small");
            return -1;
        }
        rec0_ = fetch(src_, r0, rec0_len_, rec0_store_);
        if (!rec0_)
            return short_read();
        return read_mobi_header();
    }

    uint32_t field(size_t off) const {
        uint32_t v = 0;
        be32_at(rec0_, rec0_len_, off, v);
        return v;
    }

    int read_mobi_header() {
        uint16_t encryption = 0;
        be16_at(rec0_, rec0_len_, k_encryption_at, encryption);
        if (encryption != 0) {
            meta_->drm = 1;
            eb_set_error("DRM protected MOBI (encryption type %u); will not decrypt",
                         static_cast<unsigned>(encryption));
            return -1;
        }
        if (rec0_len_ < k_min_for_magic || std::memcmp(rec0_ + k_magic_at, "MOBI", 4) != 0) {
            eb_set_error("no MOBI header (PalmDOC-only); limited support");
            replace_str(meta_->title, dup_n(header_, k_db_name));
            return 0;
        }
        uint32_t header_len = field(k_header_length_at);
        if (header_len < 8) {
            eb_set_error("invalid MOBI header length");
            return -1;
        }
        cp1252_ = rec0_len_ >= k_min_for_encoding && field(k_text_encoding_at) == k_cp1252;
        if (rec0_len_ >= k_min_for_flavour && (field(k_mobi_type_at) == k_mobi_type_kf8 ||
                                               field(k_file_version_at) > k_last_mobi_version))
            replace_str(meta_->format, eb_strdup("azw3"));
        read_title();
        if (rec0_len_ >= k_min_for_first_image)
            first_image_ = field(k_first_image_at) & 0xFFFF;
        if (rec0_len_ < k_min_for_exth_flags || !(field(k_exth_flags_at) & k_exth_present))
            return 0;
        read_exth(uint64_t{16} + header_len);
        return finish_cover();
    }

    void read_title() {
        if (rec0_len_ >= k_min_for_full_name) {
            uint32_t off = field(k_full_name_offset_at), len = field(k_full_name_length_at);
            if (off && len && off <= rec0_len_ && len <= rec0_len_ - off) {
                meta_->title = book_text(rec0_ + off, len, cp1252_);
                // Exhausted memory leaves the title out rather than putting
                // the database name in place of a full name the book has.
                if (!meta_->title)
                    return;
            }
        }
        if (!meta_->title || !meta_->title[0])
            replace_str(meta_->title, book_text(header_, k_db_name, cp1252_));
    }

    void read_exth(uint64_t start) {
        if (start > rec0_len_ || rec0_len_ - start < 12 ||
            std::memcmp(rec0_ + start, "EXTH", 4) != 0)
            return;
        size_t e = static_cast<size_t>(start);
        uint64_t block_end = e + uint64_t{field(e + 4)};
        if (block_end > rec0_len_)
            block_end = rec0_len_;
        uint32_t count = field(e + 8);
        if (count == 0 || e + 20 > block_end)
            return;
        size_t pos = e + 12;
        for (uint32_t seen = 0;;) {
            uint32_t type = field(pos), len = field(pos + 4);
            if (len < 8 || len > block_end - pos)
                break;
            take_exth(type, rec0_ + pos + 8, len - 8);
            if (++seen == count || pos + len + 8 > block_end)
                break;
            pos += len;
        }
    }

    void take_exth(uint32_t type, const unsigned char *data, size_t n) {
        switch (type) {
        case k_exth_author:
            take_text(meta_->author, data, n);
            break;
        case k_exth_asin:
        case k_exth_asin_alt:
            take_text(meta_->asin, data, n);
            break;
        case k_exth_language:
            take_text(meta_->language, data, n);
            break;
        case k_exth_cover_offset:
            if (n >= 4) {
                be32_at(data, n, 0, cover_offset_);
                has_cover_offset_ = true;
            }
            break;
        default:
            break;
        }
    }

    // The first record with data wins; a later one never replaces it.
    void take_text(char *&slot, const unsigned char *data, size_t n) {
        if (!slot && n > 0)
            slot = book_text(data, n, cp1252_);
    }

    int finish_cover() {
        if (!has_cover_offset_ || cover_offset_ == k_no_cover || first_image_ == 0)
            return 0;
        meta_->has_cover = 1;
        if (!want_cover_)
            return 0;
        uint64_t k = uint64_t{first_image_} + cover_offset_;
        if (k >= records_)
            return 0;
        uint64_t start = 0, end = size_;
        if (!record_offset(static_cast<uint32_t>(k), start))
            return short_read();
        if (k + 1 < records_ && !record_offset(static_cast<uint32_t>(k + 1), end))
            return short_read();
        if (start >= size_ || end <= start || end > size_)
            return 0;
        size_t n = static_cast<size_t>(end - start);
        auto *bytes = static_cast<unsigned char *>(std::malloc(n));
        if (!bytes)
            return 0;
        if (!src_.read(start, n, bytes)) {
            std::free(bytes);
            return short_read();
        }
        meta_->cover_data = bytes;
        meta_->cover_len = n;
        set_cover_mime(meta_);
        return 0;
    }

    byte_source &src_;
    eb_meta *meta_;
    bool want_cover_;
    uint64_t size_ = 0;
    unsigned char header_[k_palmdb_header] = {};
    uint32_t records_ = 0;
    const unsigned char *rec0_ = nullptr;
    size_t rec0_len_ = 0;
    std::vector<char> rec0_store_;
    bool cp1252_ = false;
    uint32_t first_image_ = 0;
    uint32_t cover_offset_ = 0;
    bool has_cover_offset_ = false;
};

} // namespace

namespace quelvant {

int parse_mobi(byte_source &src, eb_meta *meta, int want_cover) {
    return mobi_reader(src, meta, want_cover).run();
}

} // namespace quelvant

extern "C" int eb_parse_mobi(const char *data, size_t len, eb_meta *meta, int want_cover) {
    return guarded(-1, [&] {
        memory_source src(data, len);
        return parse_mobi(src, meta, want_cover);
    });
}
