// SPDX-License-Identifier: MIT
// The full record as JSON. Every key is written, in one fixed order, with
// null, [] or false for what the book does not say.
#include "eb_normalise.h"
#include "eb_record.h"
#include "eb_support.h"

#include <rapidjson/internal/dtoa.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quelvant::record {
namespace {

// The record's own JSON writer. The write position travels in a register
// from call to call (each writer takes it and gives back the next one) rather
// than through memory, where every byte stored through it would make the
// compiler load it again: a record is a few hundred short pieces, and that
// reload was most of their cost. Commas come from the last byte written (none
// after '{', '[' or a key's ':'). Texts that need no escape are copied in one
// piece, the rest written as rapidjson's writer does (the short escapes \b \t
// \n \f \r, \u00XX for the other control bytes, '"' and '\\'; every other
// byte as it is). Keys are the record's own names, which never need one.
class json_out {
  public:
    explicit json_out(size_t expected)
        : base_(or_throw(static_cast<char *>(std::malloc(expected)))), end_(base_ + expected) {}
    json_out(const json_out &) = delete;
    json_out &operator=(const json_out &) = delete;
    ~json_out() { std::free(base_); }

    char *start() const noexcept { return base_; }
    // Positions as offsets, which stay true when the buffer grows.
    size_t offset(const char *p) const noexcept { return static_cast<size_t>(p - base_); }
    const char *at(size_t offset) const noexcept { return base_ + offset; }
    // Room for n more bytes at p; the position to write them at.
    char *room(char *p, size_t n) { return n <= static_cast<size_t>(end_ - p) ? p : grow(p, n); }
    // The text up to p, NUL-terminated, in a C allocation the caller frees.
    char *release(char *p) {
        p = room(p, 1);
        *p = '\0';
        return std::exchange(base_, nullptr);
    }

  private:
    // Out of line, so that the writers' usual path saves no registers for it.
    [[gnu::noinline, gnu::cold]] char *grow(char *p, size_t n) {
        const size_t used = static_cast<size_t>(p - base_);
        const size_t cap = std::max(2 * static_cast<size_t>(end_ - base_), used + n);
        char *grown = or_throw(static_cast<char *>(std::realloc(base_, cap)));
        base_ = grown;
        end_ = grown + cap;
        return grown + used;
    }
    char *base_;
    char *end_;
};

// Most of the record's texts are a few bytes long, where a call to memcpy
// costs more than the copy: s at p, and the position just past it.
char *copied(char *p, std::string_view s) {
    const char *from = s.data();
    const size_t n = s.size();
    if (n >= 16) {
        std::memcpy(p, from, n);
    } else if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(p, &head, 8);
        std::memcpy(p + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(p, &head, 4);
        std::memcpy(p + n - 4, &tail, 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            p[i] = from[i];
    }
    return p + n;
}

// No quote, backslash or control character: the text as JSON is itself.
// Eight bytes at a time: a byte below 0x20, or one equal to '"' or '\\',
// sets the high bit of its lane.
bool plain_word(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has_zero = [](uint64_t v) { return (v - ones) & ~v & highs; };
    uint64_t below = (x - 0x20 * ones) & ~x & highs;
    return !(below | has_zero(x ^ ('"' * ones)) | has_zero(x ^ ('\\' * ones)));
}

uint64_t load64(const char *at) {
    uint64_t x;
    std::memcpy(&x, at, 8);
    return x;
}

uint32_t load32(const char *at) {
    uint32_t x;
    std::memcpy(&x, at, 4);
    return x;
}

// Texts of eight bytes and more are read as words, the last one overlapping
// the one before; shorter ones as one word made of their bytes (two
// overlapping halves, or the bytes one by one) padded with spaces.
bool plain(std::string_view s) {
    const char *d = s.data();
    const size_t n = s.size();
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (!plain_word(load64(d + i)))
                return false;
        return plain_word(load64(d + n - 8));
    }
    uint64_t x = 0x2020202020202020ull;
    if (n >= 4)
        x = load32(d) | uint64_t{load32(d + n - 4)} << 32;
    else if (n > 0)
        x = (x & ~0xFFFFFFull) | uint64_t{static_cast<unsigned char>(d[0])} |
            uint64_t{static_cast<unsigned char>(d[n / 2])} << 8 |
            uint64_t{static_cast<unsigned char>(d[n - 1])} << 16;
    return plain_word(x);
}

// The escape of byte c (one that plain() refuses) at p; just past it.
char *escape(char *p, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    *p++ = '\\';
    switch (c) {
    case '\b':
        *p++ = 'b';
        break;
    case '\t':
        *p++ = 't';
        break;
    case '\n':
        *p++ = 'n';
        break;
    case '\f':
        *p++ = 'f';
        break;
    case '\r':
        *p++ = 'r';
        break;
    case '"':
    case '\\':
        *p++ = static_cast<char>(c);
        break;
    default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = hex[c >> 4];
        *p++ = hex[c & 0xF];
    }
    return p;
}

// s between quotes, escaped, at p (with room for the worst case, six bytes
// for each of its bytes); just past the closing quote. Kept out of line: the
// few texts that need it would otherwise make every text's copy save and
// restore the registers it uses.
[[gnu::noinline]] char *escaped(char *p, std::string_view s) {
    *p++ = '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        p = copied(p, s.substr(run, i - run));
        run = i + 1;
        p = escape(p, c);
    }
    p = copied(p, s.substr(run));
    *p++ = '"';
    return p;
}

void store64(char *at, uint64_t x) {
    std::memcpy(at, &x, 8);
}

void store32(char *at, uint32_t x) {
    std::memcpy(at, &x, 4);
}

// s as a JSON string at p, which has room for it; just past it. Texts of up
// to sixteen bytes (most of the record's) are tested and copied in the same
// one or two words.
// The other texts: out of line, so that the short ones' path saves no
// registers for the loop.
[[gnu::noinline]] char *quoted_any(char *p, std::string_view s) {
    if (!plain(s))
        return escaped(p, s);
    *p++ = '"';
    p = copied(p, s);
    *p++ = '"';
    return p;
}

char *quoted(char *p, std::string_view s) {
    const char *d = s.data();
    const size_t n = s.size();
    if (n > 16 || n == 0)
        return quoted_any(p, s);
    if (n < 4) {
        // Bytes 0, n / 2 and n - 1 are all of them.
        const auto first = static_cast<unsigned char>(d[0]);
        const auto middle = static_cast<unsigned char>(d[n / 2]);
        const auto last = static_cast<unsigned char>(d[n - 1]);
        if (!plain_word(0x2020202020000000ull | uint64_t{first} | uint64_t{middle} << 8 |
                        uint64_t{last} << 16))
            return escaped(p, s);
        p[1] = static_cast<char>(first);
        p[1 + n / 2] = static_cast<char>(middle);
        p[n] = static_cast<char>(last);
    } else if (n >= 8) {
        const uint64_t head = load64(d), tail = load64(d + n - 8);
        if (!plain_word(head) || !plain_word(tail))
            return escaped(p, s);
        store64(p + 1, head);
        store64(p + 1 + n - 8, tail);
    } else {
        const uint32_t head = load32(d), tail = load32(d + n - 4);
        if (!plain_word(head | uint64_t{tail} << 32))
            return escaped(p, s);
        store32(p + 1, head);
        store32(p + 1 + n - 4, tail);
    }
    p[0] = '"';
    p[n + 1] = '"';
    return p + n + 2;
}

// The most bytes s takes as a JSON string.
size_t quoted_room(std::string_view s) {
    return 6 * s.size() + 2;
}

// Every write follows the record's opening '{', so that there is always a
// byte before p. A member takes a comma unless it opens its object; a value
// takes one when it follows another in an array (not after a key's ':' or
// the array's '[').
bool member_comma(const char *p) {
    return p[-1] != '{';
}
bool value_comma(const char *p) {
    return p[-1] != ':' && p[-1] != '[';
}

// A member's name at p, which has room for it and its comma; just past the
// ':'.
template <size_t N> char *name_at(char *p, const char (&name)[N]) {
    if (member_comma(p))
        *p++ = ',';
    *p++ = '"';
    std::memcpy(p, name, N - 1);
    p += N - 1;
    *p++ = '"';
    *p++ = ':';
    return p;
}

template <size_t N> char *key(json_out &o, char *p, const char (&name)[N]) {
    return name_at(o.room(p, N + 3), name);
}

char *raw_value(json_out &o, char *p, std::string_view s) {
    p = o.room(p, s.size() + 1);
    if (value_comma(p))
        *p++ = ',';
    return copied(p, s);
}

char *text(json_out &o, char *p, std::string_view s) {
    p = o.room(p, quoted_room(s) + 1);
    if (value_comma(p))
        *p++ = ',';
    return quoted(p, s);
}

char *open_object(json_out &o, char *p) {
    return raw_value(o, p, "{");
}
char *close_object(json_out &o, char *p) {
    p = o.room(p, 1);
    *p++ = '}';
    return p;
}
char *open_array(json_out &o, char *p) {
    return raw_value(o, p, "[");
}
char *close_array(json_out &o, char *p) {
    p = o.room(p, 1);
    *p++ = ']';
    return p;
}
char *null_value(json_out &o, char *p) {
    return raw_value(o, p, "null");
}

char *int_value(json_out &o, char *p, int64_t i) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, i).ptr;
    return raw_value(o, p, std::string_view(buf, static_cast<size_t>(end - buf)));
}

// A finite value, in rapidjson's shortest form.
char *double_value(json_out &o, char *p, double d) {
    char buf[32];
    char *end = rapidjson::internal::dtoa(d, buf);
    return raw_value(o, p, std::string_view(buf, static_cast<size_t>(end - buf)));
}

// A member whose value is a text: one room for the name and the value.
template <size_t N>
[[gnu::always_inline]] inline char *str(json_out &o, char *p, const char (&name)[N],
                                        std::string_view value) {
    p = o.room(p, N + 3 + quoted_room(value));
    return quoted(name_at(p, name), value);
}

// A member whose value is a literal: null, true or false.
template <size_t N, size_t M>
char *literal(json_out &o, char *p, const char (&name)[N], const char (&value)[M]) {
    p = name_at(o.room(p, N + M + 3), name);
    std::memcpy(p, value, M - 1);
    return p + M - 1;
}

template <size_t N>
[[gnu::always_inline]] inline char *opt(json_out &o, char *p, const char (&name)[N],
                                        const opt_text &value) {
    return value ? str(o, p, name, *value) : literal(o, p, name, "null");
}

// A text's JSON string once written: where it lies in the output, so that
// the same text said again (an identifier's raw form that is its value, a
// MOBI title that is its full name) is copied instead of checked again.
struct written_text {
    const std::string *text = nullptr;
    size_t at = 0;
    size_t len = 0;
};

template <size_t N>
char *kept(json_out &o, char *p, const char (&name)[N], const std::string &value, written_text &w) {
    p = key(o, p, name);
    const size_t at = o.offset(p);
    p = quoted(o.room(p, quoted_room(value)), value);
    w = {&value, at, o.offset(p) - at};
    return p;
}

template <size_t N>
char *again(json_out &o, char *p, const char (&name)[N], const std::string &value,
            const written_text &w) {
    if (!w.text || *w.text != value)
        return str(o, p, name, value);
    p = o.room(key(o, p, name), w.len);
    std::memcpy(p, o.at(w.at), w.len);
    return p + w.len;
}

template <size_t N>
char *opt_again(json_out &o, char *p, const char (&name)[N], const opt_text &value,
                const written_text &w) {
    return value ? again(o, p, name, *value, w) : literal(o, p, name, "null");
}

// A member whose value is one of the record's own texts: a source, a
// precision, a format, a type, or a date or language code as the normalisers
// write it. Like the keys, these never need an escape.
template <size_t N>
[[gnu::always_inline]] inline char *own(json_out &o, char *p, const char (&name)[N],
                                        std::string_view value) {
    p = name_at(o.room(p, N + 5 + value.size()), name);
    *p++ = '"';
    p = copied(p, value);
    *p++ = '"';
    return p;
}

template <size_t N>
[[gnu::always_inline]] inline char *opt_own(json_out &o, char *p, const char (&name)[N],
                                            const opt_text &value) {
    return value ? own(o, p, name, *value) : literal(o, p, name, "null");
}

template <size_t N> char *flag(json_out &o, char *p, const char (&name)[N], bool value) {
    return value ? literal(o, p, name, "true") : literal(o, p, name, "false");
}

template <size_t N> char *integer(json_out &o, char *p, const char (&name)[N], int64_t value) {
    return int_value(o, key(o, p, name), value);
}

template <size_t N>
char *opt_flag(json_out &o, char *p, const char (&name)[N], std::optional<bool> value) {
    return value ? flag(o, p, name, *value) : literal(o, p, name, "null");
}

template <size_t N, class Int>
char *opt_integer(json_out &o, char *p, const char (&name)[N], std::optional<Int> value) {
    if (!value)
        return literal(o, p, name, "null");
    return integer(o, p, name, static_cast<int64_t>(*value));
}

template <size_t N>
char *strings(json_out &o, char *p, const char (&name)[N], const std::vector<std::string> &values) {
    p = open_array(o, key(o, p, name));
    for (const std::string &v : values)
        p = text(o, p, v);
    return close_array(o, p);
}

// A list of objects: each(p, item) writes an item's members at p and gives
// back the position after them.
template <size_t N, class T, class F>
char *list(json_out &o, char *p, const char (&name)[N], const T &items, F each) {
    p = open_array(o, key(o, p, name));
    for (const auto &item : items)
        p = close_object(o, each(open_object(o, p), item));
    return close_array(o, p);
}

// An object for what the book may lack: null when it does.
template <size_t N, class T, class F>
char *object_or_null(json_out &o, char *p, const char (&name)[N], const std::optional<T> &value,
                     F fields) {
    if (!value)
        return literal(o, p, name, "null");
    p = open_object(o, key(o, p, name));
    return close_object(o, fields(p, *value));
}

// Whole numbers as JSON integers, others as decimals.
char *number(json_out &o, char *p, double value) {
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return int_value(o, p, static_cast<int64_t>(value));
    return double_value(o, p, value);
}

char *contributors(json_out &o, char *p, const book &b) {
    return list(o, p, "contributors", b.contributors, [&](char *q, const contributor &c) {
        q = str(o, q, "name", c.name);
        q = opt(o, q, "file_as", c.file_as);
        q = strings(o, q, "roles", c.roles);
        q = opt_integer(o, q, "display_seq", c.display_seq);
        return own(o, q, "source", c.source);
    });
}

char *series(json_out &o, char *p, const book &b) {
    return list(o, p, "series", b.series, [&](char *q, const series_entry &s) {
        q = str(o, q, "name", s.name);
        q = opt(o, q, "index", s.index);
        q = key(o, q, "number");
        std::optional<double> n = s.index ? norm::series_number(*s.index) : std::nullopt;
        q = n ? number(o, q, *n) : null_value(o, q);
        q = opt(o, q, "type", s.type);
        q = opt(o, q, "parent", s.parent);
        return own(o, q, "source", s.source);
    });
}

char *identifiers(json_out &o, char *p, const book &b) {
    return list(o, p, "identifiers", b.identifiers, [&](char *q, const identifier &id) {
        q = opt(o, q, "scheme", id.scheme);
        q = opt(o, q, "scheme_raw", id.scheme_raw);
        written_text value;
        q = kept(o, q, "value", id.value, value);
        q = again(o, q, "raw", id.raw, value);
        q = opt_flag(o, q, "valid", id.valid);
        q = flag(o, q, "unique", id.unique);
        return own(o, q, "source", id.source);
    });
}

char *date_fields(json_out &o, char *p, const date &d) {
    p = str(o, p, "raw", d.raw);
    p = opt_own(o, p, "iso", d.iso);
    p = opt_own(o, p, "precision", d.precision);
    p = opt(o, p, "event", d.event);
    return own(o, p, "source", d.source);
}

// A summary date (published, modified) is an entry of the dates list: its
// object, once written, is copied where the list comes to it again.
struct written_date {
    const date *entry = nullptr;
    size_t at = 0;
    size_t len = 0;
};

template <size_t N>
char *one_date(json_out &o, char *p, const char (&name)[N], const date *d, written_date &w) {
    if (!d)
        return literal(o, p, name, "null");
    p = key(o, p, name);
    w.entry = d;
    w.at = o.offset(p);
    p = close_object(o, date_fields(o, open_object(o, p), *d));
    w.len = o.offset(p) - w.at;
    return p;
}

char *date_list(json_out &o, char *p, const book &b, const written_date (&summary)[2]) {
    p = open_array(o, key(o, p, "dates"));
    for (const date &d : b.dates) {
        const written_date *w = &d == summary[0].entry   ? &summary[0]
                                : &d == summary[1].entry ? &summary[1]
                                                         : nullptr;
        if (!w) {
            p = close_object(o, date_fields(o, open_object(o, p), d));
            continue;
        }
        p = o.room(p, w->len + 1);
        if (value_comma(p))
            *p++ = ',';
        std::memcpy(p, o.at(w->at), w->len);
        p += w->len;
    }
    return close_array(o, p);
}

char *description(json_out &o, char *p, const book &b) {
    return object_or_null(o, p, "description", b.desc, [&](char *q, const auto &v) {
        q = str(o, q, "raw", v.raw);
        q = own(o, q, "format", v.format);
        return str(o, q, "text", v.text);
    });
}

char *cover_part(json_out &o, char *p, const cover &c) {
    p = open_object(o, key(o, p, "cover"));
    p = flag(o, p, "declared", c.declared);
    p = opt_own(o, p, "source", c.source);
    p = opt(o, p, "ref", c.ref);
    p = opt(o, p, "media_type", c.media_type);
    p = opt_own(o, p, "type", c.type);
    p = opt_integer(o, p, "width", c.width);
    p = opt_integer(o, p, "height", c.height);
    return close_object(o, p);
}

char *epub_part_json(json_out &o, char *p, const std::optional<epub_part> &e) {
    return object_or_null(o, p, "epub", e, [&](char *q, const auto &v) {
        q = str(o, q, "version", v.version);
        return opt(o, q, "unique_identifier", v.unique_identifier);
    });
}

char *fb2_part_json(json_out &o, char *p, const std::optional<fb2_part> &f) {
    return object_or_null(o, p, "fb2", f, [&](char *q, const auto &v) {
        q = opt(o, q, "document_id", v.document_id);
        q = opt(o, q, "document_version", v.document_version);
        q = opt(o, q, "program_used", v.program_used);
        q = opt(o, q, "src_title", v.src_title);
        q = opt(o, q, "src_lang", v.src_lang);
        q = opt(o, q, "book_name", v.book_name);
        return opt(o, q, "city", v.city);
    });
}

// A MOBI book's full name and updated title are most often its title.
char *mobi_part_json(json_out &o, char *p, const std::optional<mobi_part> &m,
                     const written_text &title) {
    return object_or_null(o, p, "mobi", m, [&](char *q, const auto &v) {
        q = integer(o, q, "version", v.version);
        q = flag(o, q, "kf8", v.kf8);
        q = flag(o, q, "hybrid", v.hybrid);
        q = opt_again(o, q, "full_name", v.full_name, title);
        q = opt_again(o, q, "updated_title", v.updated_title, title);
        q = opt(o, q, "cde_type", v.cde_type);
        q = integer(o, q, "text_encoding", v.text_encoding);
        return opt_own(o, q, "locale", v.locale);
    });
}

char *comic_part_json(json_out &o, char *p, const std::optional<comic_part> &c) {
    return object_or_null(o, p, "comic", c, [&](char *q, const auto &v) {
        q = str(o, q, "archive", v.archive);
        q = integer(o, q, "pages", v.pages);
        q = opt_integer(o, q, "page_count", v.page_count);
        q = flag(o, q, "comic_info", v.comic_info);
        q = opt(o, q, "series_count", v.series_count);
        q = opt(o, q, "volume", v.volume);
        q = opt(o, q, "imprint", v.imprint);
        q = opt(o, q, "manga", v.manga);
        q = opt(o, q, "age_rating", v.age_rating);
        return opt(o, q, "web", v.web);
    });
}

char *pdf_part_json(json_out &o, char *p, const std::optional<pdf_part> &f) {
    return object_or_null(o, p, "pdf", f, [&](char *q, const auto &v) {
        q = opt(o, q, "version", v.version);
        q = integer(o, q, "pages", v.pages);
        q = opt(o, q, "creator", v.creator);
        q = opt(o, q, "producer", v.producer);
        q = flag(o, q, "encrypted", v.encrypted);
        return flag(o, q, "xmp", v.xmp);
    });
}

char *container_json(json_out &o, char *p, const std::optional<container_part> &c) {
    return object_or_null(o, p, "container", c, [&](char *q, const auto &v) {
        q = str(o, q, "type", v.type);
        return str(o, q, "member", v.member);
    });
}

char *people_and_codes(json_out &o, char *p, const book &b) {
    p = strings(o, p, "authors", b.authors);
    p = contributors(o, p, b);
    p = series(o, p, b);
    p = list(o, p, "languages", b.languages, [&](char *q, const language &l) {
        q = str(o, q, "tag", l.tag);
        q = opt_own(o, q, "bcp47", l.bcp47);
        q = opt_own(o, q, "iso639_2", l.iso639_2);
        return own(o, q, "source", l.source);
    });
    p = identifiers(o, p, b);
    p = opt(o, p, "isbn", b.isbn);
    p = opt(o, p, "asin", b.asin);
    return opt(o, p, "publisher", b.publisher);
}

char *dates_and_texts(json_out &o, char *p, const book &b) {
    written_date summary[2];
    p = one_date(o, p, "published", b.published, summary[0]);
    p = one_date(o, p, "modified", b.modified, summary[1]);
    p = date_list(o, p, b, summary);
    p = description(o, p, b);
    p = list(o, p, "subjects", b.subjects, [&](char *q, const subject &s) {
        q = str(o, q, "text", s.text);
        q = opt(o, q, "authority", s.authority);
        q = opt(o, q, "term", s.term);
        return own(o, q, "source", s.source);
    });
    p = opt(o, p, "keywords", b.keywords);
    p = opt(o, p, "rights", b.rights);
    p = opt(o, p, "page_progression", b.page_progression);
    return opt(o, p, "layout", b.layout);
}

char *format_parts(json_out &o, char *p, const book &b, const written_text &title) {
    p = epub_part_json(o, p, b.epub);
    p = fb2_part_json(o, p, b.fb2);
    p = mobi_part_json(o, p, b.mobi, title);
    p = comic_part_json(o, p, b.comic);
    p = pdf_part_json(o, p, b.pdf);
    return container_json(o, p, b.container);
}

} // namespace

char *to_json(const book &b) {
    json_out o(4096);
    char *p = o.start();
    *p++ = '{';
    p = integer(o, p, "schema", 1);
    p = own(o, p, "format", b.format);
    p = flag(o, p, "drm", b.drm);
    written_text title;
    p = b.title ? kept(o, p, "title", *b.title, title) : literal(o, p, "title", "null");
    p = opt(o, p, "subtitle", b.subtitle);
    p = opt(o, p, "title_sort", b.title_sort);
    p = people_and_codes(o, p, b);
    p = dates_and_texts(o, p, b);
    p = cover_part(o, p, b.cover_info);
    p = format_parts(o, p, b, title);
    p = strings(o, p, "repairs", b.repairs);
    p = strings(o, p, "truncated", b.truncated);
    return o.release(close_object(o, p));
}

} // namespace quelvant::record
