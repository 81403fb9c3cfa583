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
    char *at(size_t offset) noexcept { return base_ + offset; }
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

// A member's name as written after the member before it: comma, quoted
// name, colon; a constant of the writer that uses it. The first member of an
// object writes its comma too, where the object's '{' goes once its members
// are written (see open_object), so that no member asks whether it comes
// first.
template <size_t N> struct member {
    static constexpr size_t size = N + 3;
    char text[N + 3]{};
    constexpr member(const char (&name)[N]) {
        text[0] = ',';
        text[1] = '"';
        for (size_t i = 0; i + 1 < N; ++i)
            text[2 + i] = name[i];
        text[N + 1] = '"';
        text[N + 2] = ':';
    }
};

// Every write follows a byte of the record (its first member's comma, where
// the '{' goes), so that there is always a byte before p. A value takes a
// comma when it follows another in an array (not after a key's ':' or the
// array's '[').
bool value_comma(const char *p) {
    return p[-1] != ':' && p[-1] != '[';
}

// A member's name at p, which has room for it; just past the ':'.
template <member K> char *name_at(char *p) {
    std::memcpy(p, K.text, K.size);
    return p + K.size;
}

template <member K> char *key(json_out &o, char *p) {
    return name_at<K>(o.room(p, K.size));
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

// An object as a value: its members follow at the position given back, and
// `start`, where its '{' goes, holds the first one's comma until
// close_object writes the brace over it. Every object of the record has
// members.
char *open_object(json_out &o, char *p, size_t &start) {
    p = o.room(p, 1);
    if (value_comma(p))
        *p++ = ',';
    start = o.offset(p);
    return p;
}
char *close_object(json_out &o, char *p, size_t start) {
    p = o.room(p, 1);
    *o.at(start) = '{';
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
template <member K>
[[gnu::always_inline]] inline char *str(json_out &o, char *p, std::string_view value) {
    p = o.room(p, K.size + quoted_room(value));
    return quoted(name_at<K>(p), value);
}

// A member whose value is a literal: null, true or false.
template <member K, size_t M> char *literal(json_out &o, char *p, const char (&value)[M]) {
    p = name_at<K>(o.room(p, K.size + M));
    std::memcpy(p, value, M - 1);
    return p + M - 1;
}

template <member K>
[[gnu::always_inline]] inline char *opt(json_out &o, char *p, const opt_text &value) {
    return value ? str<K>(o, p, *value) : literal<K>(o, p, "null");
}

// A text's JSON string once written: where it lies in the output, so that
// the same text said again (an identifier's raw form that is its value, a
// MOBI title that is its full name) is copied instead of checked again.
struct written_text {
    const std::string *text = nullptr;
    size_t at = 0;
    size_t len = 0;
};

template <member K> char *kept(json_out &o, char *p, const std::string &value, written_text &w) {
    p = key<K>(o, p);
    const size_t at = o.offset(p);
    p = quoted(o.room(p, quoted_room(value)), value);
    w = {&value, at, o.offset(p) - at};
    return p;
}

// A member whose value is the text written as w.
template <member K> char *same(json_out &o, char *p, const written_text &w) {
    p = o.room(key<K>(o, p), w.len);
    std::memcpy(p, o.at(w.at), w.len);
    return p + w.len;
}

template <member K>
char *again(json_out &o, char *p, const std::string &value, const written_text &w) {
    if (!w.text || *w.text != value)
        return str<K>(o, p, value);
    return same<K>(o, p, w);
}

template <member K>
char *opt_again(json_out &o, char *p, const opt_text &value, const written_text &w) {
    return value ? again<K>(o, p, *value, w) : literal<K>(o, p, "null");
}

// A member whose value is one of the record's own texts: a source, a
// precision, a format, a type, or a date or language code as the normalisers
// write it. Like the keys, these never need an escape.
template <member K>
[[gnu::always_inline]] inline char *own(json_out &o, char *p, std::string_view value) {
    p = name_at<K>(o.room(p, K.size + 2 + value.size()));
    *p++ = '"';
    p = copied(p, value);
    *p++ = '"';
    return p;
}

template <member K>
[[gnu::always_inline]] inline char *opt_own(json_out &o, char *p, const opt_text &value) {
    return value ? own<K>(o, p, *value) : literal<K>(o, p, "null");
}

template <member K> char *flag(json_out &o, char *p, bool value) {
    return value ? literal<K>(o, p, "true") : literal<K>(o, p, "false");
}

template <member K> char *integer(json_out &o, char *p, int64_t value) {
    return int_value(o, key<K>(o, p), value);
}

template <member K> char *opt_flag(json_out &o, char *p, std::optional<bool> value) {
    return value ? flag<K>(o, p, *value) : literal<K>(o, p, "null");
}

template <member K, class Int> char *opt_integer(json_out &o, char *p, std::optional<Int> value) {
    if (!value)
        return literal<K>(o, p, "null");
    return integer<K>(o, p, static_cast<int64_t>(*value));
}

const std::string &text_of(const std::string &s) {
    return s;
}
const std::string &text_of(const std::string *s) {
    return *s;
}

template <member K, class List> char *strings(json_out &o, char *p, const List &values) {
    p = open_array(o, key<K>(o, p));
    for (const auto &v : values)
        p = text(o, p, text_of(v));
    return close_array(o, p);
}

// An object's members: fields(p) writes them at p and gives back the
// position after them.
template <class F> char *object(json_out &o, char *p, F fields) {
    size_t start = 0;
    p = fields(open_object(o, p, start));
    return close_object(o, p, start);
}

// A list of objects: each(p, item) writes an item's members at p and gives
// back the position after them.
template <member K, class T, class F> char *list(json_out &o, char *p, const T &items, F each) {
    p = open_array(o, key<K>(o, p));
    for (const auto &item : items)
        p = object(o, p, [&](char *q) { return each(q, item); });
    return close_array(o, p);
}

// An object for what the book may lack: null when it does.
template <member K, class T, class F>
char *object_or_null(json_out &o, char *p, const std::optional<T> &value, F fields) {
    if (!value)
        return literal<K>(o, p, "null");
    return object(o, key<K>(o, p), [&](char *q) { return fields(q, *value); });
}

// Whole numbers as JSON integers, others as decimals.
char *number(json_out &o, char *p, double value) {
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return int_value(o, p, static_cast<int64_t>(value));
    return double_value(o, p, value);
}

char *contributors(json_out &o, char *p, const book &b) {
    return list<"contributors">(o, p, b.contributors, [&](char *q, const contributor &c) {
        q = str<"name">(o, q, c.name);
        q = opt<"file_as">(o, q, c.file_as);
        q = strings<"roles">(o, q, c.roles);
        q = opt_integer<"display_seq">(o, q, c.display_seq);
        return own<"source">(o, q, c.source);
    });
}

char *series(json_out &o, char *p, const book &b) {
    return list<"series">(o, p, b.series, [&](char *q, const series_entry &s) {
        q = str<"name">(o, q, s.name);
        q = opt<"index">(o, q, s.index);
        q = key<"number">(o, q);
        std::optional<double> n = s.index ? norm::series_number(*s.index) : std::nullopt;
        q = n ? number(o, q, *n) : null_value(o, q);
        q = opt<"type">(o, q, s.type);
        q = opt<"parent">(o, q, s.parent);
        return own<"source">(o, q, s.source);
    });
}

char *identifiers(json_out &o, char *p, const book &b) {
    return list<"identifiers">(o, p, b.identifiers, [&](char *q, const identifier &id) {
        q = opt<"scheme">(o, q, id.scheme);
        q = opt<"scheme_raw">(o, q, id.scheme_raw);
        written_text value;
        q = kept<"value">(o, q, id.value, value);
        q = again<"raw">(o, q, id.raw, value);
        q = opt_flag<"valid">(o, q, id.valid);
        q = flag<"unique">(o, q, id.unique);
        return own<"source">(o, q, id.source);
    });
}

char *date_fields(json_out &o, char *p, const date &d) {
    p = str<"raw">(o, p, d.raw);
    p = opt_own<"iso">(o, p, d.iso);
    p = opt_own<"precision">(o, p, d.precision);
    p = opt<"event">(o, p, d.event);
    return own<"source">(o, p, d.source);
}

// A summary date (published, modified) is an entry of the dates list: its
// object, once written, is copied where the list comes to it again.
struct written_date {
    const date *entry = nullptr;
    size_t at = 0;
    size_t len = 0;
};

template <member K> char *one_date(json_out &o, char *p, const date *d, written_date &w) {
    if (!d)
        return literal<K>(o, p, "null");
    p = key<K>(o, p);
    w.entry = d;
    w.at = o.offset(p);
    p = object(o, p, [&](char *q) { return date_fields(o, q, *d); });
    w.len = o.offset(p) - w.at;
    return p;
}

char *date_list(json_out &o, char *p, const book &b, const written_date (&summary)[2]) {
    p = open_array(o, key<"dates">(o, p));
    for (const date &d : b.dates) {
        const written_date *w = &d == summary[0].entry   ? &summary[0]
                                : &d == summary[1].entry ? &summary[1]
                                                         : nullptr;
        if (!w) {
            p = object(o, p, [&](char *q) { return date_fields(o, q, d); });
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
    return object_or_null<"description">(o, p, b.desc, [&](char *q, const auto &v) {
        q = str<"raw">(o, q, v.raw);
        q = own<"format">(o, q, v.format);
        return str<"text">(o, q, v.text);
    });
}

char *cover_part(json_out &o, char *p, const cover &c) {
    return object(o, key<"cover">(o, p), [&](char *q) {
        q = flag<"declared">(o, q, c.declared);
        q = opt_own<"source">(o, q, c.source);
        q = opt<"ref">(o, q, c.ref);
        q = opt<"media_type">(o, q, c.media_type);
        q = opt_own<"type">(o, q, c.type);
        q = opt_integer<"width">(o, q, c.width);
        return opt_integer<"height">(o, q, c.height);
    });
}

char *epub_part_json(json_out &o, char *p, const std::optional<epub_part> &e) {
    return object_or_null<"epub">(o, p, e, [&](char *q, const auto &v) {
        q = str<"version">(o, q, v.version);
        return opt<"unique_identifier">(o, q, v.unique_identifier);
    });
}

char *fb2_part_json(json_out &o, char *p, const std::optional<fb2_part> &f) {
    return object_or_null<"fb2">(o, p, f, [&](char *q, const auto &v) {
        q = opt<"document_id">(o, q, v.document_id);
        q = opt<"document_version">(o, q, v.document_version);
        q = opt<"program_used">(o, q, v.program_used);
        q = opt<"src_title">(o, q, v.src_title);
        q = opt<"src_lang">(o, q, v.src_lang);
        q = opt<"book_name">(o, q, v.book_name);
        return opt<"city">(o, q, v.city);
    });
}

// A MOBI book's full name and updated title are most often its title.
char *mobi_part_json(json_out &o, char *p, const std::optional<mobi_part> &m,
                     const written_text &title) {
    return object_or_null<"mobi">(o, p, m, [&](char *q, const auto &v) {
        q = integer<"version">(o, q, v.version);
        q = flag<"kf8">(o, q, v.kf8);
        q = flag<"hybrid">(o, q, v.hybrid);
        q = v.full_name_is_title ? same<"full_name">(o, q, title)
                                 : opt_again<"full_name">(o, q, v.full_name, title);
        q = v.updated_title_is_title ? same<"updated_title">(o, q, title)
                                     : opt_again<"updated_title">(o, q, v.updated_title, title);
        q = opt<"cde_type">(o, q, v.cde_type);
        q = integer<"text_encoding">(o, q, v.text_encoding);
        return opt_own<"locale">(o, q, v.locale);
    });
}

char *comic_part_json(json_out &o, char *p, const std::optional<comic_part> &c) {
    return object_or_null<"comic">(o, p, c, [&](char *q, const auto &v) {
        q = str<"archive">(o, q, v.archive);
        q = integer<"pages">(o, q, v.pages);
        q = opt_integer<"page_count">(o, q, v.page_count);
        q = flag<"comic_info">(o, q, v.comic_info);
        q = opt<"series_count">(o, q, v.series_count);
        q = opt<"volume">(o, q, v.volume);
        q = opt<"imprint">(o, q, v.imprint);
        q = opt<"manga">(o, q, v.manga);
        q = opt<"age_rating">(o, q, v.age_rating);
        return opt<"web">(o, q, v.web);
    });
}

char *pdf_part_json(json_out &o, char *p, const std::optional<pdf_part> &f) {
    return object_or_null<"pdf">(o, p, f, [&](char *q, const auto &v) {
        q = opt<"version">(o, q, v.version);
        q = integer<"pages">(o, q, v.pages);
        q = opt<"creator">(o, q, v.creator);
        q = opt<"producer">(o, q, v.producer);
        q = flag<"encrypted">(o, q, v.encrypted);
        return flag<"xmp">(o, q, v.xmp);
    });
}

char *container_json(json_out &o, char *p, const std::optional<container_part> &c) {
    return object_or_null<"container">(o, p, c, [&](char *q, const auto &v) {
        q = str<"type">(o, q, v.type);
        return str<"member">(o, q, v.member);
    });
}

char *people_and_codes(json_out &o, char *p, const book &b) {
    p = strings<"authors">(o, p, b.authors);
    p = contributors(o, p, b);
    p = series(o, p, b);
    p = list<"languages">(o, p, b.languages, [&](char *q, const language &l) {
        q = str<"tag">(o, q, l.tag);
        q = opt_own<"bcp47">(o, q, l.bcp47);
        q = opt_own<"iso639_2">(o, q, l.iso639_2);
        return own<"source">(o, q, l.source);
    });
    p = identifiers(o, p, b);
    p = opt<"isbn">(o, p, b.isbn);
    p = opt<"asin">(o, p, b.asin);
    return opt<"publisher">(o, p, b.publisher);
}

char *dates_and_texts(json_out &o, char *p, const book &b) {
    written_date summary[2];
    p = one_date<"published">(o, p, b.published, summary[0]);
    p = one_date<"modified">(o, p, b.modified, summary[1]);
    p = date_list(o, p, b, summary);
    p = description(o, p, b);
    p = list<"subjects">(o, p, b.subjects, [&](char *q, const subject &s) {
        q = str<"text">(o, q, s.text);
        q = opt<"authority">(o, q, s.authority);
        q = opt<"term">(o, q, s.term);
        return own<"source">(o, q, s.source);
    });
    p = opt<"keywords">(o, p, b.keywords);
    p = opt<"rights">(o, p, b.rights);
    p = opt<"page_progression">(o, p, b.page_progression);
    return opt<"layout">(o, p, b.layout);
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
    // The record's '{' goes over the first member's comma at the end.
    char *p = o.start();
    p = literal<"schema">(o, p, "1");
    p = own<"format">(o, p, b.format);
    p = flag<"drm">(o, p, b.drm);
    written_text title;
    p = b.title ? kept<"title">(o, p, *b.title, title) : literal<"title">(o, p, "null");
    p = opt<"subtitle">(o, p, b.subtitle);
    p = opt<"title_sort">(o, p, b.title_sort);
    p = people_and_codes(o, p, b);
    p = dates_and_texts(o, p, b);
    p = cover_part(o, p, b.cover_info);
    p = format_parts(o, p, b, title);
    p = strings<"repairs">(o, p, b.repairs);
    p = strings<"truncated">(o, p, b.truncated);
    return o.release(close_object(o, p, 0));
}

} // namespace quelvant::record
