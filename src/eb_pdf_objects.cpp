// SPDX-License-Identifier: MIT
#include "eb_pdf_objects.h"
#include "eb_pdf_facts.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelvant {

using namespace pdf_syntax;

namespace {

// The most /Prev sections followed, subsections of a classic section
// walked, objects loaded, and bytes one object other than a stream's data
// may take.
constexpr size_t k_max_sections = 64;
constexpr size_t k_max_subsections = 10000;
constexpr size_t k_max_loads = 10000;
constexpr size_t k_max_object_bytes = 16u << 20;
constexpr size_t k_first_window = 4096;
// The least the window reader reads at once, and what it reads at the start.
constexpr size_t k_least_read = 4096;
constexpr size_t k_start_read = 8192;
// The least of a window an object is first looked for in.
constexpr size_t k_least_held = 256;

bool has_prefix(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint64_t big_endian(const unsigned char *p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | p[i];
    return v;
}

// The most a Flate stream of n bytes can give: a match of 258 bytes costs at
// least two bits.
uint64_t most_inflated(size_t n) {
    return static_cast<uint64_t>(n) * 1032;
}

// Inflates a zlib stream whole (libdeflate, into a buffer guessed from the
// input's size and grown as needed); false when it gives more than cap
// bytes; gives up when it is damaged or does not end where its data ends.
bool inflate_all(libdeflate_decompressor *d, std::string_view in, size_t cap, pdf_made_bytes &out) {
    size_t limit = static_cast<size_t>(std::min<uint64_t>(cap, most_inflated(in.size())));
    for (size_t room = std::min(limit, std::max<size_t>(in.size() * 8, 4096));; room *= 4) {
        room = std::min(room, limit);
        char *at = out.room(room);
        size_t used = 0, got = 0;
        libdeflate_result r =
            libdeflate_zlib_decompress_ex(d, in.data(), in.size(), at, room, &used, &got);
        if (r == LIBDEFLATE_SUCCESS) {
            if (used != in.size())
                give_up("data after a Flate stream's end");
            out.fit(got);
            return true;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || (room == limit && limit < cap))
            give_up("damaged Flate data");
        if (room == limit)
            return false;
    }
}

// Undoes a PNG predictor on one row of `columns` bytes (one byte per
// pixel): its type byte, then the stored bytes; up is the row above, decoded,
// or nullptr for the first.
void unpredict_row(const unsigned char *src, size_t columns, const unsigned char *up,
                   unsigned char *cur) {
    const unsigned char *in = src + 1;
    if (src[0] == 0 || (src[0] == 2 && !up)) {
        std::memcpy(cur, in, columns);
        return;
    }
    if (src[0] == 2) {
        for (size_t i = 0; i < columns; ++i)
            cur[i] = static_cast<unsigned char>(in[i] + up[i]);
        return;
    }
    for (size_t i = 0; i < columns; ++i) {
        int a = i ? cur[i - 1] : 0, b = up ? up[i] : 0, c = up && i ? up[i - 1] : 0;
        int x = in[i];
        if (src[0] == 1) {
            x += a;
        } else if (src[0] == 3) {
            x += (a + b) / 2;
        } else if (src[0] == 4) {
            int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            x += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        } else {
            give_up("unknown PNG predictor");
        }
        cur[i] = static_cast<unsigned char>(x);
    }
}

// A cross-reference stream's rows are looked up, not decoded as a table: a
// row under the Up predictor is the byte-wise sum of the stored rows down to
// it, so the decoded row before every block of this many rows is kept, made
// once from the block sums, and a row asked for costs its block's rows.
constexpr uint64_t k_block_rows = 64;
// Room after the stored rows for the sixteen-byte loads of add_up_rows.
constexpr size_t k_row_slack = 16;

// Adds the data bytes (all but the type byte) of n stored rows of width + 1
// bytes to sum, byte by byte; false when a row does not use the Up
// predictor (sum is then of no use).
bool add_up_rows(const unsigned char *rows, size_t width, uint64_t n, unsigned char *sum) {
    size_t stride = width + 1;
    unsigned other = 0;
    uint64_t i = 0;
#if defined(__SSE2__)
    if (width <= 16) {
        // Four sums, so that the adds do not wait on one another.
        __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                          _mm_setzero_si128()};
        for (; i + 4 <= n; i += 4)
            for (size_t k = 0; k < 4; ++k) {
                const unsigned char *row = rows + (i + k) * stride;
                other |= row[0] ^ 2u;
                acc[k] = _mm_add_epi8(acc[k],
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 1)));
            }
        alignas(16) unsigned char lanes[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes),
                        _mm_add_epi8(_mm_add_epi8(acc[0], acc[1]), _mm_add_epi8(acc[2], acc[3])));
        for (size_t j = 0; j < width; ++j)
            sum[j] = static_cast<unsigned char>(sum[j] + lanes[j]);
    }
#endif
    for (; i < n; ++i) {
        const unsigned char *row = rows + i * stride;
        other |= row[0] ^ 2u;
        for (size_t j = 0; j < width; ++j)
            sum[j] = static_cast<unsigned char>(sum[j] + row[1 + j]);
    }
    return other == 0;
}

// Row `to` of rows stored with a PNG predictor, decoded into out (width
// bytes), from row `from` on; above is row from - 1 decoded, or nullptr when
// from is the first row.
void decode_rows(const unsigned char *rows, size_t width, const unsigned char *above, uint64_t from,
                 uint64_t to, unsigned char *out) {
    auto start = [&] {
        if (above)
            std::memcpy(out, above, width);
        else
            std::memset(out, 0, width);
    };
    start();
    size_t stride = width + 1;
    if (add_up_rows(rows + from * stride, width, to - from + 1, out))
        return;
    // Another predictor among them: a row at a time.
    std::vector<unsigned char> prev(width);
    start();
    for (uint64_t r = from; r <= to; ++r) {
        std::memcpy(prev.data(), out, width);
        unpredict_row(rows + r * stride, width, r == from && !above ? nullptr : prev.data(), out);
    }
}

// A cross-reference stream's data, inflated whole into exactly `expected`
// bytes (and room after them for the predictor's loads): qpdf rebuilds the
// table when there are fewer.
void inflate_rows(libdeflate_decompressor *d, std::string_view in, size_t expected,
                  pdf_made_bytes &out) {
    if (expected > most_inflated(in.size()))
        give_up("cross-reference stream of another size than its entries");
    size_t got = 0;
    if (libdeflate_zlib_decompress(d, in.data(), in.size(), out.room(expected + k_row_slack),
                                   expected, &got) != LIBDEFLATE_SUCCESS ||
        got != expected)
        give_up("cross-reference stream of another size than its entries");
}

long long integer_of(const value &v, const char *why) {
    if (!v.is(kind::integer))
        give_up(why);
    return v.number;
}

} // namespace

// ---- made bytes ----

void pdf_made_bytes::freer::operator()(char *p) const {
    std::free(p);
}

char *pdf_made_bytes::room(size_t n) {
    data_.reset();
    size_ = 0;
    data_.reset(static_cast<char *>(std::malloc(n ? n : 1)));
    if (!data_)
        throw std::bad_alloc();
    size_ = n;
    return data_.get();
}

void pdf_made_bytes::fit(size_t n) {
    // Shrinking in place: the allocator keeps the block and frees its tail.
    if (n < size_)
        if (char *p = static_cast<char *>(std::realloc(data_.get(), n ? n : 1))) {
            (void)data_.release();
            data_.reset(p);
        }
    size_ = n;
}

// ---- windows ----

std::string_view pdf_window_reader::at(uint64_t off, size_t n) {
    if (off > src_.size())
        give_up("read past the end");
    n = static_cast<size_t>(std::min<uint64_t>(n, src_.size() - off));
    if (const char *v = src_.view(off, n))
        return {v, n};
    for (window &w : windows_)
        if (off >= w.off && off - w.off <= w.bytes.size() && n <= w.bytes.size() - (off - w.off))
            return std::string_view(w.bytes).substr(off - w.off, n);
    window &w = windows_[next_++ % 4];
    size_t len =
        static_cast<size_t>(std::min<uint64_t>(std::max(n, k_least_read), src_.size() - off));
    w.bytes.resize(len);
    w.off = off;
    if (!src_.read(off, len, w.bytes.data())) {
        w.bytes.clear();
        give_up("read failed");
    }
    return std::string_view(w.bytes).substr(0, n);
}

size_t pdf_window_reader::held(uint64_t off) const {
    for (const window &w : windows_)
        if (off >= w.off && off - w.off < w.bytes.size())
            return w.bytes.size() - static_cast<size_t>(off - w.off);
    return 0;
}

std::string_view pdf_window_reader::keep(uint64_t off, size_t n, std::string &store) {
    std::string_view v = at(off, n);
    if (src_.view(off, v.size()))
        return v;
    store.assign(v);
    return store;
}

// ---- cross-reference sections ----

struct pdf_objects::section {
    bool table = true;
    struct subsection {
        long long start, count;
        uint64_t at; // classic: the first entry's offset; stream: the first row
    };
    std::vector<subsection> subs;
    // A stream's rows as stored (after Flate). Under a PNG predictor: the
    // decoded row before each block of k_block_rows, for the first `marked`
    // blocks after the first, and the last row asked for.
    pdf_made_bytes rows;
    bool predicted = false;
    std::vector<unsigned char> marks;
    uint64_t marked = 0;
    std::vector<unsigned char> asked;
    int w[3] = {0, 0, 0};
    // A stream's own object: its number, generation and offset.
    long long number = -1;
    int gen = 0;
    uint64_t at = 0;
    std::string trailer_bytes;
    dict trailer;
};

struct pdf_objects::object_stream {
    pdf_made_bytes data;
    long long first = 0;
    std::vector<std::pair<long long, long long>> offsets; // number, offset
};

pdf_objects::pdf_objects(byte_source &src) : reader_(src) {
    read_header();
    read_sections(find_startxref());
}

pdf_objects::~pdf_objects() = default;

void pdf_objects::inflater_freer::operator()(libdeflate_decompressor *d) const {
    libdeflate_free_decompressor(d);
}

libdeflate_decompressor *pdf_objects::inflater() {
    if (!inflater_) {
        inflater_.reset(libdeflate_alloc_decompressor());
        if (!inflater_)
            throw std::bad_alloc();
    }
    return inflater_.get();
}

void pdf_objects::read_header() {
    // The first objects follow the header: one read for them all.
    std::string_view h = reader_.at(0, k_start_read).substr(0, 32);
    if (!has_prefix(h, "%PDF-"))
        give_up("no header at the start");
    size_t i = 5, major = i;
    while (i < h.size() && h[i] >= '0' && h[i] <= '9')
        ++i;
    if (i == major || i + 1 >= h.size() || h[i] != '.' || h[i + 1] < '0' || h[i + 1] > '9')
        give_up("unusual header");
    ++i;
    while (i < h.size() && h[i] >= '0' && h[i] <= '9')
        ++i;
    if (i == h.size())
        give_up("long header");
    version_ = std::string(h.substr(5, i - 5));
}

uint64_t pdf_objects::find_startxref() {
    uint64_t size = reader_.size();
    uint64_t from = size > 1024 ? size - 1024 : 0;
    std::string_view tail = reader_.at(from, 1024);
    size_t at = tail.rfind("startxref");
    constexpr size_t k_word = 9; // "startxref"
    // A whole token, as qpdf reads it: "startxref+12" is one word to qpdf.
    if (at == std::string_view::npos || (at > 0 && !is_space(tail[at - 1])) ||
        at + k_word >= tail.size() ||
        (!is_space(tail[at + k_word]) && !is_delimiter(tail[at + k_word])))
        give_up("no startxref");
    lexer lx(tail, at + k_word, true);
    value v = lx.next();
    if (!v.is(kind::integer) || v.number <= 0 || static_cast<uint64_t>(v.number) >= size)
        give_up("startxref offset");
    return static_cast<uint64_t>(v.number);
}

void pdf_objects::read_sections(uint64_t start) {
    std::set<uint64_t> seen;
    for (uint64_t at = start;;) {
        if (sections_.size() == k_max_sections || !seen.insert(at).second)
            give_up("long or looping /Prev chain");
        sections_.push_back(read_section(at));
        const dict &t = sections_.back()->trailer;
        if (!t.get("/XRefStm").is(kind::none) || !t.get("/Encrypt").is(kind::none))
            give_up("hybrid or encrypted");
        if (!t.get("/Size").is(kind::integer))
            give_up("trailer without /Size");
        value prev = t.get("/Prev");
        if (prev.is(kind::none))
            break;
        long long p = integer_of(prev, "/Prev");
        if (p <= 0 || static_cast<uint64_t>(p) >= reader_.size())
            give_up("/Prev offset");
        at = static_cast<uint64_t>(p);
    }
    trailer_ = sections_.front()->trailer;
}

std::unique_ptr<pdf_objects::section> pdf_objects::read_section(uint64_t at) {
    std::string_view head = reader_.at(at, 5);
    if (has_prefix(head, "xref") && head.size() == 5 && is_space(head[4]))
        return read_table(at + 4);
    return read_xref_stream(at);
}

std::unique_ptr<pdf_objects::section> pdf_objects::read_table(uint64_t at) {
    auto s = std::make_unique<section>();
    // qpdf passes a few blanks around a subsection's header, NUL not among
    // them; a longer run, or another byte, is left to it.
    auto skip_blanks = [&] {
        std::string_view w = reader_.at(at, 17);
        size_t n = 0;
        while (n < w.size() && w[n] != '\0' && is_space(w[n]))
            ++n;
        if (n == 17)
            give_up("long blank run in the xref table");
        at += n;
    };
    for (size_t i = 0; i <= k_max_subsections; ++i) {
        skip_blanks();
        std::string_view line = reader_.at(at, 64);
        if (has_prefix(line, "trailer")) {
            uint64_t from = at + 7;
            for (size_t n = k_first_window;; n *= 8) {
                std::string_view w = reader_.keep(from, n, s->trailer_bytes);
                try {
                    lexer lx(w, 0, from + w.size() >= reader_.size());
                    value v = lx.next();
                    if (!v.is(kind::dict))
                        give_up("trailer is no dictionary");
                    s->trailer = dict(v.raw);
                    return s;
                } catch (const short_input &) {
                    if (n > k_max_object_bytes)
                        give_up("trailer too long");
                }
            }
        }
        size_t sp = line.find(' ');
        size_t end = line.find_first_of("\r\n");
        long long start = 0, count = 0;
        if (sp == std::string_view::npos || end == std::string_view::npos || sp > end ||
            !all_digits(line.substr(0, sp)) || !parse_integer(line.substr(0, sp), start))
            give_up("xref subsection header");
        std::string_view second = line.substr(sp + 1, end - sp - 1);
        while (!second.empty() && second.back() == ' ')
            second.remove_suffix(1);
        if (!all_digits(second) || !parse_integer(second, count) ||
            static_cast<uint64_t>(count) > reader_.size() / 20 || start > (1ll << 31))
            give_up("xref subsection header");
        at += end;
        skip_blanks();
        s->subs.push_back({start, count, at});
        at += static_cast<uint64_t>(count) * 20;
        if (at > reader_.size())
            give_up("xref subsection past the end");
    }
    give_up("too many xref subsections");
}

std::unique_ptr<pdf_objects::section> pdf_objects::read_xref_stream(uint64_t at) {
    auto s = std::make_unique<section>();
    s->table = false;
    pdf_object xref = parse_at(at, -1, -1, s->trailer_bytes);
    if (!xref.v.is(kind::stream))
        give_up("no cross-reference stream at startxref");
    s->number = xref.v.number;
    s->gen = xref.v.gen;
    s->at = at;
    s->trailer = dict(xref.v.raw);
    const dict &d = s->trailer;
    if (d.get("/Type").raw != "/XRef")
        give_up("no cross-reference data at startxref");
    std::vector<value> w = array_items(d.get("/W").raw, 4);
    if (!d.get("/W").is(kind::array) || w.size() != 3)
        give_up("/W");
    size_t row = 0;
    for (int i = 0; i < 3; ++i) {
        long long n = integer_of(w[i], "/W");
        if (n < 0 || n > 8)
            give_up("/W width");
        s->w[i] = static_cast<int>(n);
        row += static_cast<size_t>(n);
    }
    long long size = integer_of(d.get("/Size"), "/Size");
    value index = d.get("/Index");
    std::vector<value> pairs;
    if (index.is(kind::none))
        pairs = {value{kind::integer, "0", 0}, value{kind::integer, "", size}};
    else if (index.is(kind::array))
        pairs = array_items(index.raw, 2 * k_max_subsections);
    else
        give_up("/Index");
    if (pairs.size() % 2 != 0 || row == 0)
        give_up("/Index pairs");
    uint64_t rows = 0;
    for (size_t i = 0; i < pairs.size(); i += 2) {
        long long start = integer_of(pairs[i], "/Index"),
                  count = integer_of(pairs[i + 1], "/Index");
        if (start < 0 || count < 0 || count > (1ll << 31) || start > (1ll << 31))
            give_up("/Index range");
        s->subs.push_back({start, count, rows});
        rows += static_cast<uint64_t>(count);
    }
    if (rows * row > k_max_pdf_stream)
        give_up("cross-reference stream too large");
    const dict &parms = dict_of(d.get("/DecodeParms"));
    value predictor = parms.get("/Predictor");
    s->predicted =
        !predictor.is(kind::none) && !(predictor.is(kind::integer) && predictor.number == 1);
    value columns = parms.get("/Columns");
    if (s->predicted &&
        (!predictor.is(kind::integer) || predictor.number < 10 || predictor.number > 15 ||
         !columns.is(kind::integer) || columns.number != static_cast<long long>(row) ||
         !parms.get("/Colors").is(kind::none) || !parms.get("/BitsPerComponent").is(kind::none)))
        give_up("unusual cross-reference predictor");
    size_t expected = static_cast<size_t>(rows) * (row + (s->predicted ? 1 : 0));
    std::vector<std::string> names = filters(xref);
    // Read and inflated at once: the window's bytes are not kept.
    std::string_view raw = reader_.at(xref.data_at, static_cast<size_t>(xref.data_len));
    if (names.size() == 1 && (names[0] == "/FlateDecode" || names[0] == "/Fl")) {
        inflate_rows(inflater(), raw, expected, s->rows);
    } else if (names.empty() && raw.size() >= expected) {
        std::memcpy(s->rows.room(expected + k_row_slack), raw.data(), expected);
    } else {
        give_up("cross-reference stream filters or size");
    }
    return s;
}

// ---- objects ----

pdf_objects::entry pdf_objects::table_entry(uint64_t at) {
    std::string_view e = reader_.at(at, 20);
    std::string_view eol = e.size() == 20 ? e.substr(18) : "";
    if (e.size() != 20 || !all_digits(e.substr(0, 10)) || e[10] != ' ' ||
        !all_digits(e.substr(11, 5)) || e[16] != ' ' || (e[17] != 'n' && e[17] != 'f') ||
        (eol != " \r" && eol != " \n" && eol != "\r\n"))
        give_up("unusual xref entry");
    entry out;
    out.type = e[17] == 'n' ? 1 : 0;
    long long offset = 0, gen = 0;
    parse_integer(e.substr(0, 10), offset);
    parse_integer(e.substr(11, 5), gen);
    out.field2 = static_cast<uint64_t>(offset);
    out.field3 = static_cast<uint64_t>(gen);
    return out;
}

// A stream section's row r, its predictor undone when it has one; valid
// until the next call.
const unsigned char *pdf_objects::xref_row(section &s, uint64_t r) {
    size_t width = static_cast<size_t>(s.w[0] + s.w[1] + s.w[2]);
    const auto *rows = reinterpret_cast<const unsigned char *>(s.rows.data());
    if (!s.predicted)
        return rows + r * width;
    uint64_t block = r / k_block_rows;
    // marks[k] is the decoded row just before block k + 1.
    for (; s.marked < block; ++s.marked) {
        uint64_t k = s.marked;
        s.marks.resize((k + 1) * width);
        decode_rows(rows, width, k ? &s.marks[(k - 1) * width] : nullptr, k * k_block_rows,
                    (k + 1) * k_block_rows - 1, &s.marks[k * width]);
    }
    s.asked.resize(width);
    decode_rows(rows, width, block ? &s.marks[(block - 1) * width] : nullptr, block * k_block_rows,
                r, s.asked.data());
    return s.asked.data();
}

bool pdf_objects::entries_sound() {
    constexpr long long k_most_int = std::numeric_limits<int>::max();
    try {
        for (const std::unique_ptr<section> &s : sections_) {
            // qpdf holds an object's number in an int.
            for (const section::subsection &sub : s->subs)
                if (sub.count > 0 && sub.start + sub.count - 1 > k_most_int)
                    return false;
            if (s->table) {
                for (const section::subsection &sub : s->subs)
                    for (uint64_t i = 0; i < static_cast<uint64_t>(sub.count); ++i)
                        table_entry(sub.at + i * 20);
            } else if (!stream_rows_sound(*s)) {
                return false;
            }
        }
        return true;
    } catch (const fallback &) {
        return false;
    }
}

// Every row of a stream section in order, each decoded from the one above
// (not looked up, which costs a block a row): of a type qpdf knows, its
// fields in what qpdf holds them in (an object stream's number, an index
// and a generation in an int, an offset in a signed 64-bit integer).
bool pdf_objects::stream_rows_sound(const section &s) {
    if (s.subs.empty())
        return true;
    constexpr uint64_t k_most_int = std::numeric_limits<int>::max();
    constexpr uint64_t k_most_offset = std::numeric_limits<int64_t>::max();
    size_t width = static_cast<size_t>(s.w[0] + s.w[1] + s.w[2]);
    const auto *rows = reinterpret_cast<const unsigned char *>(s.rows.data());
    uint64_t total = s.subs.back().at + static_cast<uint64_t>(s.subs.back().count);
    std::vector<unsigned char> above(width), row(width);
    for (uint64_t r = 0; r < total; ++r) {
        const unsigned char *decoded = rows + r * width;
        if (s.predicted) {
            unpredict_row(rows + r * (width + 1), width, r ? above.data() : nullptr, row.data());
            std::swap(above, row);
            decoded = above.data();
        }
        uint64_t type = s.w[0] ? big_endian(decoded, s.w[0]) : 1;
        uint64_t field2 = big_endian(decoded + s.w[0], s.w[1]);
        uint64_t field3 = big_endian(decoded + s.w[0] + s.w[1], s.w[2]);
        if (type > 2 || field2 > (type == 2 ? k_most_int : k_most_offset) || field3 > k_most_int)
            return false;
    }
    return true;
}

std::optional<pdf_objects::entry> pdf_objects::find(long long number) {
    for (const std::unique_ptr<section> &s : sections_)
        for (const section::subsection &sub : s->subs) {
            if (number < sub.start || number - sub.start >= sub.count)
                continue;
            uint64_t i = static_cast<uint64_t>(number - sub.start);
            if (s->table)
                return table_entry(sub.at + i * 20);
            const unsigned char *p = xref_row(*s, sub.at + i);
            entry e;
            e.type = s->w[0] ? static_cast<int>(big_endian(p, s->w[0])) : 1;
            e.field2 = big_endian(p + s->w[0], s->w[1]);
            e.field3 = big_endian(p + s->w[0] + s->w[1], s->w[2]);
            if (e.type > 2)
                give_up("unknown cross-reference entry type");
            return e;
        }
    return std::nullopt;
}

void pdf_objects::find_stream_data(uint64_t data_at, const dict &d, pdf_object &obj) {
    value length = resolve(d.get("/Length"));
    if (!length.is(kind::integer) || length.number < 0 ||
        static_cast<uint64_t>(length.number) > reader_.size() - data_at)
        give_up("stream /Length");
    obj.data_at = data_at;
    obj.data_len = static_cast<uint64_t>(length.number);
    std::string_view after = reader_.at(data_at + obj.data_len, 64);
    size_t blank = 0;
    while (blank < after.size() && is_space(after[blank]))
        ++blank;
    // qpdf takes "endstream" only as a whole token: "endstreamX" makes it
    // look for the stream's end itself, and so does our reader by handing
    // the document over.
    std::string_view end = after.substr(blank);
    constexpr size_t k_word = 9; // "endstream"
    bool at_eof = data_at + obj.data_len + blank + k_word >= reader_.size();
    if (!has_prefix(end, "endstream") ||
        (end.size() > k_word ? !is_space(end[k_word]) && !is_delimiter(end[k_word]) : !at_eof))
        give_up("stream /Length does not end at endstream");
}

pdf_object pdf_objects::parse_object(std::string_view w, bool complete, uint64_t at,
                                     long long number, int gen, std::unique_ptr<dict> &entries) {
    lexer lx(w, 0, complete);
    value a = lx.next(), b = lx.next(), o = lx.next();
    if (!a.is(kind::integer) || !b.is(kind::integer) || !o.is(kind::none) || o.raw != "obj")
        give_up("object header");
    if (number >= 0 && (a.number != number || b.number != gen))
        give_up("object header names another object");
    pdf_object obj;
    entries = std::make_unique<dict>();
    obj.v = lx.next_dict(*entries);
    if (obj.v.is(kind::none) || obj.v.is(kind::ref))
        give_up("object value");
    if (!obj.v.is(kind::dict))
        return obj;
    lx.skip_blanks();
    std::string_view rest = w.substr(lx.at());
    if (rest.size() < 8 && !complete)
        throw short_input{};
    if (!has_prefix(rest, "stream") || (rest.size() > 6 && !is_space(rest[6]) && rest[6] != '%'))
        return obj;
    size_t eol = rest.size() > 6 && rest[6] == '\n'                   ? 7
                 : rest.size() > 7 && rest.compare(6, 2, "\r\n") == 0 ? 8
                                                                      : 0;
    if (eol == 0)
        give_up("stream keyword without its end of line");
    obj.v.k = kind::stream;
    obj.v.number = a.number;
    obj.v.gen = static_cast<int>(b.number);
    find_stream_data(at + lx.at() + eol, *entries, obj);
    return obj;
}

pdf_object pdf_objects::parse_at(uint64_t at, long long number, int gen, std::string &store) {
    // An object often lies in the window read for its neighbour: what is
    // held from `at` on is tried first.
    size_t held = reader_.held(at);
    for (size_t n = held >= k_least_held ? held : k_first_window;;) {
        std::string_view w = reader_.keep(at, n, store);
        bool complete = at + w.size() >= reader_.size();
        std::unique_ptr<dict> entries;
        try {
            pdf_object obj = parse_object(w, complete, at, number, gen, entries);
            // Its dictionary, read on the way, for dict_of() and stream_dict().
            if (obj.v.is(kind::dict) || obj.v.is(kind::stream))
                dicts_.emplace(obj.v.raw.data(), std::move(entries));
            return obj;
        } catch (const short_input &) {
            if (complete || n > k_max_object_bytes)
                give_up("object too long");
        }
        // Then 4 KiB, 32 KiB and so on, past what was tried.
        size_t tried = n;
        n = k_first_window;
        while (n <= tried)
            n *= 8;
    }
}

const pdf_object &pdf_objects::load(long long number, int gen) {
    auto it = objects_.find(number);
    if (it != objects_.end()) {
        if (it->second->gen != gen || !it->second->done)
            give_up("object refers to itself, or under two generations");
        return it->second->object;
    }
    if (++loads_ > k_max_loads || depth_ >= 32)
        give_up("too many objects");
    std::optional<entry> e = find(number);
    if (!e || e->type == 0)
        give_up("object not in the cross-reference data");
    // qpdf keeps a cross-reference stream it has read as the object of its
    // number, whatever the entries say of that number.
    for (const std::unique_ptr<section> &s : sections_)
        if (!s->table && s->number == number &&
            (e->type != 1 || e->field2 != s->at || gen != s->gen))
            give_up("an object numbered as a cross-reference stream");
    loaded &l = *objects_.emplace(number, std::make_unique<loaded>()).first->second;
    l.gen = gen;
    ++depth_;
    if (e->type == 1) {
        if (e->field3 != static_cast<uint64_t>(gen) || e->field2 >= reader_.size())
            give_up("xref entry");
        l.object = parse_at(e->field2, number, gen, l.bytes);
    } else {
        if (gen != 0)
            give_up("generation of an object in a stream");
        l.object.v = in_object_stream(object_stream_of(static_cast<long long>(e->field2)), number);
    }
    --depth_;
    l.done = true;
    return l.object;
}

pdf_objects::object_stream &pdf_objects::object_stream_of(long long number) {
    auto it = object_streams_.find(number);
    if (it != object_streams_.end())
        return *it->second;
    std::optional<entry> e = find(number);
    if (!e || e->type != 1)
        give_up(e && e->type == 2 ? "object stream inside an object stream" : "object stream");
    const pdf_object &s = load(number, static_cast<int>(e->field3));
    if (!s.v.is(kind::stream))
        give_up("object stream is no stream");
    const dict &d = stream_dict(s);
    value n = d.get("/N"), first = d.get("/First");
    if (d.get("/Type").raw != "/ObjStm" || !n.is(kind::integer) || n.number < 0 ||
        n.number > k_max_objects_in_stream || !first.is(kind::integer) || first.number < 0)
        give_up("object stream dictionary");
    auto os = std::make_unique<object_stream>();
    if (!object_stream_data(s, os->data) || static_cast<uint64_t>(first.number) > os->data.size())
        give_up("object stream data");
    os->first = first.number;
    lexer lx(os->data.view().substr(0, static_cast<size_t>(first.number)), 0, true);
    os->offsets.reserve(static_cast<size_t>(std::min<long long>(n.number, 4096)));
    for (long long i = 0; i < n.number; ++i) {
        long long num = 0, off = 0;
        if (!lx.next_integer(num) || !lx.next_integer(off) || off < 0)
            give_up("object stream header");
        os->offsets.emplace_back(num, off);
    }
    return *object_streams_.emplace(number, std::move(os)).first->second;
}

value pdf_objects::in_object_stream(object_stream &os, long long number) {
    for (size_t i = os.offsets.size(); i-- > 0;) {
        if (os.offsets[i].first != number)
            continue;
        uint64_t at = static_cast<uint64_t>(os.first) + static_cast<uint64_t>(os.offsets[i].second);
        if (at >= os.data.size())
            give_up("object stream offset");
        lexer lx(os.data.view(), static_cast<size_t>(at), true);
        auto entries = std::make_unique<dict>();
        value v = lx.next_dict(*entries);
        if (v.is(kind::none) || v.is(kind::ref))
            give_up("object in a stream");
        // Its dictionary, read on the way: a page tree's root with thousands
        // of kids is passed once, not again when its entries are asked for.
        if (v.is(kind::dict))
            dicts_.emplace(v.raw.data(), std::move(entries));
        return v;
    }
    give_up("object missing from its object stream");
}

value pdf_objects::resolve(const value &v) {
    if (!v.is(kind::ref))
        return v;
    return load(v.number, v.gen).v;
}

const pdf_object *pdf_objects::stream_of(const value &v) {
    value r = resolve(v);
    return r.is(kind::stream) ? &load(r.number, r.gen) : nullptr;
}

const dict &pdf_objects::entries(std::string_view raw) {
    std::unique_ptr<dict> &d = dicts_[raw.data()];
    if (!d)
        d = std::make_unique<dict>(raw);
    return *d;
}

const dict &pdf_objects::dict_of(const value &v) {
    static const dict k_empty;
    value r = resolve(v);
    return r.is(kind::dict) ? entries(r.raw) : k_empty;
}

const dict &pdf_objects::stream_dict(const pdf_object &s) {
    return entries(s.v.raw);
}

std::vector<std::string> pdf_objects::filters(const pdf_object &s) {
    value f = resolve(stream_dict(s).get("/Filter"));
    std::vector<std::string> names;
    if (f.is(kind::name)) {
        names.push_back(name_text(f));
    } else if (f.is(kind::array)) {
        bool more = false;
        for (const value &item : array_items(f.raw, 16, &more)) {
            value n = resolve(item);
            if (!n.is(kind::name))
                give_up("/Filter item");
            names.push_back(name_text(n));
        }
        if (more)
            give_up("long /Filter");
    } else if (!f.is_null()) {
        give_up("/Filter");
    }
    return names;
}

std::vector<std::string> pdf_objects::flate_layers(const pdf_object &s, data_mode mode) {
    std::vector<std::string> names = filters(s);
    // An image stored as JPEG or JPEG 2000 keeps its last filter: its bytes
    // are the image file, only the Flate layers before it undone.
    bool keep_last = mode == data_mode::image && !names.empty();
    if (keep_last)
        names.pop_back();
    for (const std::string &name : names)
        if (name != "/FlateDecode" && name != "/Fl")
            give_up("a filter other than Flate");
    if ((!keep_last || !names.empty()) && !resolve(stream_dict(s).get("/DecodeParms")).is_null())
        give_up("/DecodeParms");
    return names;
}

bool pdf_objects::inflate_layers(std::string_view raw, size_t layers, size_t cap,
                                 pdf_made_bytes &out) {
    if (!inflate_all(inflater(), raw, cap, out))
        return false;
    for (size_t i = 1; i < layers; ++i) {
        pdf_made_bytes in = std::move(out);
        if (!inflate_all(inflater(), in.view(), cap, out))
            return false;
    }
    return true;
}

bool pdf_objects::stream_data(const pdf_object &s, size_t cap, std::string &out, data_mode mode) {
    size_t layers = flate_layers(s, mode).size();
    // Read and inflated at once: the window's bytes are not kept.
    std::string_view raw = reader_.at(s.data_at, static_cast<size_t>(s.data_len));
    if (layers == 0) {
        if (raw.size() > cap)
            return false;
        out.assign(raw);
        return true;
    }
    pdf_made_bytes made;
    if (!inflate_layers(raw, layers, cap, made))
        return false;
    out.assign(made.view());
    return true;
}

bool pdf_objects::object_stream_data(const pdf_object &s, pdf_made_bytes &out) {
    size_t layers = flate_layers(s, data_mode::plain).size();
    std::string_view raw = reader_.at(s.data_at, static_cast<size_t>(s.data_len));
    if (layers > 0)
        return inflate_layers(raw, layers, k_max_pdf_stream, out);
    if (raw.size() > k_max_pdf_stream)
        return false;
    std::memcpy(out.room(raw.size()), raw.data(), raw.size());
    return true;
}

} // namespace quelvant
