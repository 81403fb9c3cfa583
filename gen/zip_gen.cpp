// SPDX-License-Identifier: MIT
#include "zip_gen.h"

#include "gen_common.h"

#include <memory>
#include <stdexcept>
#include <utility>
#include <zip.h>
#include <zlib.h>

namespace ebgen {

namespace {

// Writes ZIP archives in two ways. build_zip lays out the bytes by hand: lay_out settles what the
// headers will state about a member, local_header and central_header both write from that, and
// end_records closes the archive, so chosen fields can differ from the data. libzip_archive leaves
// the layout to libzip. deflate_zeros compresses a long run of zeros without holding it in memory.
constexpr uint32_t k_local_sig = 0x04034b50;
constexpr uint32_t k_central_sig = 0x02014b50;
constexpr uint32_t k_end_sig = 0x06054b50;
constexpr uint32_t k_zip64_end_sig = 0x06064b50;
constexpr uint32_t k_zip64_locator_sig = 0x07064b50;
constexpr uint64_t k_zip64_end_size = 56;
constexpr uint16_t k_zip64_tag = 0x0001;
constexpr uint32_t k_32_max = 0xFFFFFFFFu;
// 2024-01-01 00:00:00 in MS-DOS form.
constexpr uint16_t k_dos_time = 0;
constexpr uint16_t k_dos_date = ((2024 - 1980) << 9) | (1 << 5) | 1;

// Streams len bytes (of p, or zeros when p is null) through a raw deflate
// stream with the given flush at the end.
void deflate_into(z_stream &z, const char *p, size_t len, int flush, std::string &out) {
    static const char zeros[1 << 16] = {};
    char buf[1 << 16];
    size_t done = 0;
    // The loop runs once even for len 0, so that the final flush still writes the end of an empty
    // stream.
    do {
        size_t n = len - done;
        if (n > sizeof zeros)
            n = sizeof zeros;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(p ? p + done : zeros));
        z.avail_in = static_cast<uInt>(n);
        done += n;
        int f = done == len ? flush : Z_NO_FLUSH;
        // A full output buffer may mean that more is pending, so deflate is called again until it
        // leaves room. Z_BUF_ERROR can then occur without harm, which is why just Z_STREAM_ERROR
        // counts as a failure.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buf);
            z.avail_out = sizeof buf;
            if (deflate(&z, f) == Z_STREAM_ERROR)
                throw std::runtime_error("deflate failed");
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    } while (done < len);
}

struct deflate_stream {
    z_stream z{};
    explicit deflate_stream(int level) {
        // Negative window bits select raw deflate, without the zlib header and checksum, as ZIP
        // members need.
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
    }
    ~deflate_stream() { deflateEnd(&z); }
    deflate_stream(const deflate_stream &) = delete;
    deflate_stream &operator=(const deflate_stream &) = delete;
};

// One member as it is laid out: the facts both headers repeat.
struct laid_out {
    // Not owned: the caller's member must outlive this.
    const zip_member *m;
    std::string body;
    uint16_t method;
    uint32_t crc;
    uint64_t size;
    uint64_t comp_size;
    uint64_t local_size;
    uint64_t offset;
    bool zip64;
};

// Works out the true facts first, then lets the member's overrides replace them. The body is not
// touched, so an overridden comp_size changes the claim and not the bytes written. local_size
// falls back to the overridden size: with size set to 10 on 5 bytes of data, both headers say 10.
laid_out lay_out(const zip_member &m) {
    laid_out l{&m, {}, 0, 0, 0, 0, 0, 0, false};
    if (m.packed) {
        l.body = m.packed->bytes;
        l.method = m.packed->method;
        l.crc = m.packed->crc;
        l.size = m.packed->size;
    } else {
        l.body = m.deflate ? deflate_raw(m.data) : m.data;
        l.method = m.deflate ? zip_deflated : zip_stored;
        l.crc = crc32_of(m.data);
        l.size = m.data.size();
    }
    l.comp_size = l.body.size();
    if (m.crc)
        l.crc = *m.crc;
    if (m.size)
        l.size = *m.size;
    if (m.comp_size)
        l.comp_size = *m.comp_size;
    if (m.method)
        l.method = *m.method;
    l.local_size = m.local_size ? *m.local_size : l.size;
    // The limit itself counts, since 0xFFFFFFFF in a header is the mark for a value kept in the
    // ZIP64 extra field.
    l.zip64 = l.size >= k_32_max || l.comp_size >= k_32_max || l.local_size >= k_32_max;
    return l;
}

// Version needed, flags, method, time, date, CRC and the two sizes: the run
// of fields that the local and central headers share.
void common_fields(std::string &out, const laid_out &l, uint64_t size, bool local) {
    // With a data descriptor, flag bit 3 (value 8) is set in both headers, but just the local one
    // has zeros for the CRC and sizes; the central header keeps the values.
    bool deferred = local && l.m->data_descriptor;
    put_le16(out, l.zip64 ? 45 : 20);
    put_le16(out, (l.m->encrypted_flag ? 1 : 0) | (l.m->data_descriptor ? 8 : 0));
    put_le16(out, l.method);
    put_le16(out, k_dos_time);
    put_le16(out, k_dos_date);
    put_le32(out, deferred ? 0 : l.crc);
    put_le32(out, deferred ? 0 : l.zip64 ? k_32_max : l.comp_size);
    put_le32(out, deferred ? 0 : l.zip64 ? k_32_max : size);
}

void data_descriptor(std::string &out, const laid_out &l) {
    put_le32(out, 0x08074b50);
    put_le32(out, l.crc);
    if (l.zip64) {
        put_le64(out, l.comp_size);
        put_le64(out, l.local_size);
    } else {
        put_le32(out, l.comp_size);
        put_le32(out, l.local_size);
    }
}

// The uncompressed size comes first here, the reverse of the order in common_fields.
std::string zip64_extra(uint64_t size, uint64_t comp_size) {
    std::string e;
    put_le16(e, k_zip64_tag);
    put_le16(e, 16);
    put_le64(e, size);
    put_le64(e, comp_size);
    return e;
}

void local_header(std::string &out, const laid_out &l) {
    std::string extra = l.zip64 ? zip64_extra(l.local_size, l.comp_size) : std::string();
    put_le32(out, k_local_sig);
    common_fields(out, l, l.local_size, true);
    put_le16(out, l.m->name.size());
    put_le16(out, extra.size());
    out += l.m->name;
    out += extra;
}

void central_header(std::string &out, const laid_out &l) {
    std::string extra = l.zip64 ? zip64_extra(l.size, l.comp_size) : std::string();
    put_le32(out, k_central_sig);
    put_le16(out, (3 << 8) | 45); // made by: Unix, format 4.5
    common_fields(out, l, l.size, false);
    put_le16(out, l.m->name.size());
    put_le16(out, extra.size());
    put_le16(out, 0); // comment
    put_le16(out, 0); // disk
    put_le16(out, 0); // internal attributes
    // The upper 16 bits hold the Unix file mode, here a regular file with rw-r--r--.
    put_le32(out, 0100644u << 16);
    put_le32(out, l.offset);
    out += l.m->name;
    out += extra;
}

// Deflate's bits go least significant first; Huffman codes go most
// significant bit first within that.
struct bit_writer {
    std::string out;
    uint64_t acc = 0;
    int count = 0;
    // v must have no bits set above the lowest n. Fewer than 8 bits stay in acc between calls, so
    // 32 more still fit.
    void bits(uint32_t v, int n) {
        acc |= static_cast<uint64_t>(v) << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            count -= 8;
        }
    }
    // Turns the code round so that its top bit leaves first: the code for literal 0, binary 10, is
    // passed to bits as 01.
    void code(uint32_t c, int n) {
        uint32_t reversed = 0;
        for (int i = 0; i < n; ++i)
            reversed |= ((c >> i) & 1u) << (n - 1 - i);
        bits(reversed, n);
    }
    void flush() {
        if (count)
            out.push_back(static_cast<char>(acc & 0xFF));
        acc = 0;
        count = 0;
    }
};

// A stream of zeros as one dynamic block that knows three symbols: the
// literal 0, the end of block and a 258-byte match at distance 8 (distance
// code 5 with its extra bit set). A match then costs three bits, near the
// format's best ratio, and distance 8 inflates several times faster than the
// distance 1 that zlib itself would choose.
constexpr uint64_t k_zeros_distance = 8;
constexpr uint64_t k_max_match = 258;
constexpr uint32_t k_distance_symbol = 5;
constexpr uint32_t k_distance_extra = 1;
// The canonical codes of the lengths below: 285 gets "0", the literal 0 "10"
// and the end of block "11"; the one distance code is "0".
constexpr uint32_t k_match_code = 0;
constexpr uint32_t k_literal_zero_code = 2;
constexpr uint32_t k_end_of_block_code = 3;
constexpr uint32_t k_distance_code = 0;

void write_zeros_header(bit_writer &w) {
    constexpr int k_lit_codes = 286;
    constexpr int k_dist_codes = k_distance_symbol + 1;
    w.bits(1, 1); // final block
    w.bits(2, 2); // dynamic Huffman codes
    w.bits(k_lit_codes - 257, 5);
    w.bits(k_dist_codes - 1, 5);
    w.bits(19 - 4, 4);
    // Code-length code: the lengths 0, 1, 2 and the zero-run symbol 18, each
    // two bits long (canonical codes 00, 01, 10, 11).
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int sym : order)
        w.bits(sym == 0 || sym == 1 || sym == 2 || sym == 18 ? 2 : 0, 3);
    const uint32_t cl_code[3] = {0, 1, 2};
    const uint32_t cl_zero_run = 3;
    // Literal and distance lengths form one sequence, 286 + 6 = 292 entries, as the format encodes
    // them together.
    int lengths[k_lit_codes + k_dist_codes] = {};
    lengths[0] = 2;
    lengths[256] = 2;
    lengths[285] = 1;
    lengths[k_lit_codes + k_distance_symbol] = 1;
    for (int i = 0; i < k_lit_codes + k_dist_codes;) {
        int run = 0;
        while (i + run < k_lit_codes + k_dist_codes && lengths[i + run] == 0 && run < 138)
            ++run;
        // Symbol 18 covers 11 to 138 zeros in 7 bits, so shorter runs go out one length at a time.
        // The 255 zeros after literal 0 become runs of 138 and 117, the 28 before symbol 285 make
        // one run, and the 5 ahead of distance symbol 5 are single codes.
        if (run >= 11) {
            w.code(cl_zero_run, 2);
            w.bits(static_cast<uint32_t>(run - 11), 7);
            i += run;
        } else {
            w.code(cl_code[lengths[i]], 2);
            ++i;
        }
    }
}

struct zip_closer {
    void operator()(zip_t *za) const noexcept { zip_discard(za); }
};

struct source_closer {
    void operator()(zip_source_t *s) const noexcept { zip_source_free(s); }
};

// Every byte of a source written by zip_close.
std::string source_bytes(zip_source_t *src) {
    // An empty result stands for failure too, including an unknown size and a short read.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(src, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return {};
    if (zip_source_open(src) != 0)
        return {};
    std::string out(st.size, '\0');
    zip_int64_t n = out.empty() ? 0 : zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    if (n < 0 || static_cast<uint64_t>(n) != st.size)
        return {};
    return out;
}

// The central directory as the end records describe it.
struct directory_facts {
    uint64_t entries;
    uint64_t size;
    uint64_t offset;
};

void zip64_end_records(std::string &out, const directory_facts &d) {
    // Noted before the record is written, as the locator has to point back to its start. The
    // classic end record must follow the locator directly, because readers look for the locator
    // just ahead of it.
    uint64_t record_offset = out.size();
    put_le32(out, k_zip64_end_sig);
    put_le64(out, k_zip64_end_size - 12); // the record's size after this field
    put_le16(out, (3 << 8) | 45);         // made by: Unix, format 4.5
    put_le16(out, 45);                    // version needed
    put_le32(out, 0);                     // this disk
    put_le32(out, 0);                     // the directory's disk
    put_le64(out, d.entries);             // entries on this disk
    put_le64(out, d.entries);
    put_le64(out, d.size);
    put_le64(out, d.offset);
    put_le32(out, k_zip64_locator_sig);
    put_le32(out, 0); // the ZIP64 end record's disk
    put_le64(out, record_offset);
    put_le32(out, 1); // disks in all
}

void end_records(std::string &out, const directory_facts &d, const zip_options &options) {
    // The option decides, not the counts. Under ZIP64 the classic fields are filled with their
    // highest values, which send the reader to the ZIP64 record.
    bool zip64 = options.zip64_end;
    if (zip64)
        zip64_end_records(out, d);
    put_le32(out, k_end_sig);
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, zip64 ? 0xFFFF : d.entries);
    put_le16(out, zip64 ? 0xFFFF : d.entries);
    put_le32(out, zip64 ? k_32_max : d.size);
    put_le32(out, zip64 ? k_32_max : d.offset);
    put_le16(out, options.comment.size());
    out += options.comment;
}

} // namespace

zip_member make_member(std::string name, std::string data, bool deflate) {
    zip_member m;
    m.name = std::move(name);
    m.data = std::move(data);
    m.deflate = deflate;
    return m;
}

uint32_t crc32_of(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < bytes.size()) {
        // zlib takes the length as a 32-bit number, so larger input goes in pieces of at most 1
        // GiB.
        size_t n = bytes.size() - done;
        if (n > (1u << 30))
            n = 1u << 30;
        crc =
            crc32(crc, reinterpret_cast<const Bytef *>(bytes.data() + done), static_cast<uInt>(n));
        done += n;
    }
    return static_cast<uint32_t>(crc);
}

std::string deflate_raw(std::string_view bytes, int level) {
    deflate_stream s(level);
    std::string out;
    deflate_into(s.z, bytes.empty() ? "" : bytes.data(), bytes.size(), Z_FINISH, out);
    return out;
}

// The first 8 zeros are literals because a match at distance 8 needs 8 bytes behind it. For n =
// 600, 592 are left: two matches cover 516 and the other 76 are literals. With n = 0 the block
// holds nothing but its end code.
packed_data deflate_zeros(uint64_t n) {
    bit_writer w;
    write_zeros_header(w);
    uint64_t literals = n < k_zeros_distance ? n : k_zeros_distance;
    for (uint64_t i = 0; i < literals; ++i)
        w.code(k_literal_zero_code, 2);
    uint64_t left = n - literals;
    for (; left >= k_max_match; left -= k_max_match) {
        w.code(k_match_code, 1);
        w.code(k_distance_code, 1);
        w.bits(k_distance_extra, 1);
    }
    for (; left; --left)
        w.code(k_literal_zero_code, 2);
    w.code(k_end_of_block_code, 2);
    w.flush();

    packed_data p;
    p.bytes = std::move(w.out);
    p.method = zip_deflated;
    p.size = n;
    // The CRC of 1 MiB of zeros is computed once and combined for each whole MiB, which spares a
    // pass over n bytes. For 3 MiB and 5 bytes that makes three combinations and one for the 5; a
    // remainder of 0 leaves the CRC unchanged.
    constexpr uint64_t k_chunk = 1u << 20;
    std::string zeros(k_chunk, '\0');
    uLong chunk_crc = crc32_of(zeros);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint64_t i = 0; i < n / k_chunk; ++i)
        crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(k_chunk));
    zeros.resize(n % k_chunk);
    crc = crc32_combine(crc, crc32_of(zeros), static_cast<z_off_t>(zeros.size()));
    p.crc = static_cast<uint32_t>(crc);
    return p;
}

std::string build_zip(const std::vector<zip_member> &members, const zip_options &options) {
    std::string out = options.prefix;
    std::vector<laid_out> laid;
    laid.reserve(members.size());
    for (const auto &m : members) {
        laid.push_back(lay_out(m));
        laid_out &l = laid.back();
        l.offset = out.size();
        local_header(out, l);
        out += l.body;
        if (m.data_descriptor)
            data_descriptor(out, l);
        // The body is already in out and its length in comp_size, so freeing it avoids holding
        // large data twice.
        l.body.clear();
        l.body.shrink_to_fit();
    }
    std::string central;
    uint64_t entries = 0;
    // A central_copies of 0 leaves the member out of the directory, and 2 lists it twice at the
    // same offset; the entry count follows the copies.
    for (const auto &l : laid)
        for (unsigned copy = 0; copy < l.m->central_copies; ++copy, ++entries)
            central_header(central, l);
    uint64_t central_offset = out.size();
    uint64_t central_size = central.size();
    // The cut takes bytes off the directory's end while the end records still state its full size:
    // 100 bytes cut by 30 leave 70, recorded as 100. A cut larger than the directory removes it
    // whole.
    size_t cut =
        options.truncate_central < central.size() ? options.truncate_central : central.size();
    out.append(central, 0, central.size() - cut);
    end_records(out, {entries, central_size, central_offset}, options);
    return out;
}

std::string libzip_archive(const std::vector<zip_member> &members) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, source_closer> src(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    zip_error_fini(&error);
    if (!src)
        return {};
    zip_error_init(&error);
    std::unique_ptr<zip_t, zip_closer> za(zip_open_from_source(src.get(), ZIP_TRUNCATE, &error));
    zip_error_fini(&error);
    if (!za)
        return {};
    // The archive took our reference; keep one more so that the written bytes
    // outlive zip_close.
    zip_source_keep(src.get());
    for (const auto &m : members) {
        // With a last argument of 0 libzip does not take over the buffer, so the member's data
        // must stay unchanged until zip_close has read it.
        zip_source_t *data = zip_source_buffer(za.get(), m.data.data(), m.data.size(), 0);
        if (!data)
            return {};
        zip_int64_t index = zip_file_add(za.get(), m.name.c_str(), data, ZIP_FL_ENC_RAW);
        if (index < 0) {
            zip_source_free(data);
            return {};
        }
        zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index),
                                 m.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    // On success zip_close frees the archive, so the pointer is released below; on failure the
    // archive stays open and zip_closer discards it.
    if (zip_close(za.get()) != 0)
        return {};
    (void)za.release();
    return source_bytes(src.get());
}

} // namespace ebgen
