// SPDX-License-Identifier: MIT
// The full record as JSON. Every key is written, in one fixed order, with
// null, [] or false for what the book does not say.
#include "eb_json.h"
#include "eb_normalise.h"
#include "eb_record.h"

#include <rapidjson/internal/dtoa.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quelvant::record {
namespace {

// The record's own JSON writer: it knows where commas go from the last byte
// written (none after '{', '[' or a key's ':'), copies texts that need no
// escape in one piece and writes the rest as rapidjson's writer does (the
// short escapes \b \t \n \f \r, \u00XX for the other control bytes, '"'
// and '\\'; every other byte as it is). Keys are the record's own names,
// which never need an escape.
class record_writer {
  public:
    explicit record_writer(json_sink &sink) : sink_(sink) {}

    // Member names are string literals: their lengths are known where they
    // are written, so that each is copied in a few moves.
    template <size_t N> void name(const char (&key)[N]) {
        const bool comma = sink_.last() != '{';
        char *start = sink_.claim(N + 3), *p = start;
        if (comma)
            *p++ = ',';
        p = quoted_name(p, key);
        *p++ = ':';
        sink_.commit(static_cast<size_t>(p - start));
    }
    void text(std::string_view s) {
        const bool comma = needs_comma();
        if (!plain(s)) {
            if (comma)
                sink_.Put(',');
            escaped(s);
            return;
        }
        char *start = sink_.claim(s.size() + 3), *p = start;
        if (comma)
            *p++ = ',';
        p = quoted(p, s);
        sink_.commit(static_cast<size_t>(p - start));
    }
    // A member whose value is a text: one claim for the name and the value.
    template <size_t N> void member(const char (&key)[N], std::string_view s) {
        if (!plain(s)) {
            name(key);
            text(s);
            return;
        }
        const bool comma = sink_.last() != '{';
        char *start = sink_.claim(N + s.size() + 5), *p = start;
        if (comma)
            *p++ = ',';
        p = quoted_name(p, key);
        *p++ = ':';
        p = quoted(p, s);
        sink_.commit(static_cast<size_t>(p - start));
    }
    // A member whose value is a literal: null, true or false.
    template <size_t N, size_t M>
    void member_literal(const char (&key)[N], const char (&literal)[M]) {
        const bool comma = sink_.last() != '{';
        char *start = sink_.claim(N + M + 3), *p = start;
        if (comma)
            *p++ = ',';
        p = quoted_name(p, key);
        *p++ = ':';
        std::memcpy(p, literal, M - 1);
        sink_.commit(static_cast<size_t>(p + M - 1 - start));
    }
    void Null() { value("null"); }
    void Bool(bool b) { value(b ? "true" : "false"); }
    void Int(int i) { Int64(i); }
    void Uint(unsigned u) { Int64(u); }
    void Int64(int64_t i) {
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, i).ptr;
        value(std::string_view(buf, static_cast<size_t>(end - buf)));
    }
    // A finite value, in rapidjson's shortest form.
    void Double(double d) {
        char buf[32];
        char *end = rapidjson::internal::dtoa(d, buf);
        value(std::string_view(buf, static_cast<size_t>(end - buf)));
    }
    void StartObject() { value("{"); }
    void EndObject() { sink_.Put('}'); }
    void StartArray() { value("["); }
    void EndArray() { sink_.Put(']'); }

  private:
    // A value that follows another in an array takes a comma.
    bool needs_comma() const {
        char c = sink_.last();
        return c != ':' && c != '[' && c != '\0';
    }
    void value(std::string_view s) {
        const bool comma = needs_comma();
        char *start = sink_.claim(s.size() + 1), *p = start;
        if (comma)
            *p++ = ',';
        p = copied(p, s);
        sink_.commit(static_cast<size_t>(p - start));
    }
    template <size_t N> static char *quoted_name(char *p, const char (&key)[N]) {
        *p++ = '"';
        std::memcpy(p, key, N - 1);
        p += N - 1;
        *p++ = '"';
        return p;
    }
    // s between quotes at p; just past them.
    static char *quoted(char *p, std::string_view s) {
        *p++ = '"';
        p = copied(p, s);
        *p++ = '"';
        return p;
    }
    // s at p; just past it. Most of the record's texts are a few bytes long,
    // where a call to memcpy costs more than the copy.
    static char *copied(char *p, std::string_view s) {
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

    void escaped(std::string_view s) {
        static constexpr char hex[] = "0123456789ABCDEF";
        sink_.reserve(s.size() + 2);
        sink_.Put('"');
        size_t run = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            sink_.append(s.substr(run, i - run));
            run = i + 1;
            char esc[6] = {'\\', static_cast<char>(c), 0, 0, 0, 0};
            size_t n = 2;
            switch (c) {
            case '\b':
                esc[1] = 'b';
                break;
            case '\t':
                esc[1] = 't';
                break;
            case '\n':
                esc[1] = 'n';
                break;
            case '\f':
                esc[1] = 'f';
                break;
            case '\r':
                esc[1] = 'r';
                break;
            case '"':
            case '\\':
                break;
            default:
                esc[1] = 'u';
                esc[2] = esc[3] = '0';
                esc[4] = hex[c >> 4];
                esc[5] = hex[c & 0xF];
                n = 6;
            }
            sink_.append(std::string_view(esc, n));
        }
        sink_.append(s.substr(run));
        sink_.Put('"');
    }

    // No quote, backslash or control character: the text as JSON is itself.
    // Eight bytes at a time (the last eight overlapping the ones before): a
    // byte below 0x20, or one equal to '"' or '\\', sets the high bit of its
    // lane.
    static bool plain(std::string_view s) {
        const size_t n = s.size();
        if (n < 8) {
            for (char c : s)
                if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
                    return false;
            return true;
        }
        for (size_t i = 0; i + 8 < n; i += 8)
            if (!plain_word(s.data() + i))
                return false;
        return plain_word(s.data() + n - 8);
    }
    static bool plain_word(const char *at) {
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        auto has_zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
        uint64_t x;
        std::memcpy(&x, at, 8);
        uint64_t below = (x - 0x20 * ones) & ~x & highs;
        return !(below | has_zero(x ^ ('"' * ones)) | has_zero(x ^ ('\\' * ones)));
    }
    json_sink &sink_;
};

using writer = record_writer;

void text(writer &w, std::string_view s) {
    w.text(s);
}

template <size_t N> void key(writer &w, const char (&name)[N]) {
    w.name(name);
}

template <size_t N> void opt(writer &w, const char (&name)[N], const opt_text &value) {
    if (value)
        w.member(name, *value);
    else
        w.member_literal(name, "null");
}

template <size_t N> void str(writer &w, const char (&name)[N], std::string_view value) {
    w.member(name, value);
}

template <size_t N> void flag(writer &w, const char (&name)[N], bool value) {
    if (value)
        w.member_literal(name, "true");
    else
        w.member_literal(name, "false");
}

template <size_t N> void integer(writer &w, const char (&name)[N], int64_t value) {
    key(w, name);
    w.Int64(value);
}

template <size_t N> void opt_flag(writer &w, const char (&name)[N], std::optional<bool> value) {
    if (value)
        flag(w, name, *value);
    else
        w.member_literal(name, "null");
}

template <size_t N, class Int>
void opt_integer(writer &w, const char (&name)[N], std::optional<Int> value) {
    if (!value) {
        w.member_literal(name, "null");
        return;
    }
    key(w, name);
    w.Int64(static_cast<int64_t>(*value));
}

template <size_t N>
void strings(writer &w, const char (&name)[N], const std::vector<std::string> &values) {
    key(w, name);
    w.StartArray();
    for (const std::string &v : values)
        text(w, v);
    w.EndArray();
}

template <size_t N, class T, class F>
void list(writer &w, const char (&name)[N], const T &items, F each) {
    key(w, name);
    w.StartArray();
    for (const auto &item : items) {
        w.StartObject();
        each(item);
        w.EndObject();
    }
    w.EndArray();
}

// An object for what the book may lack: null when it does.
template <size_t N, class T, class F>
void object_or_null(writer &w, const char (&name)[N], const std::optional<T> &value, F fields) {
    key(w, name);
    if (!value) {
        w.Null();
        return;
    }
    w.StartObject();
    fields(*value);
    w.EndObject();
}

// Whole numbers as JSON integers, others as decimals.
void number(writer &w, double value) {
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        w.Int64(static_cast<int64_t>(value));
    else
        w.Double(value);
}

void contributors(writer &w, const book &b) {
    list(w, "contributors", b.contributors, [&](const contributor &c) {
        str(w, "name", c.name);
        opt(w, "file_as", c.file_as);
        strings(w, "roles", c.roles);
        opt_integer(w, "display_seq", c.display_seq);
        str(w, "source", c.source);
    });
}

void series(writer &w, const book &b) {
    list(w, "series", b.series, [&](const series_entry &s) {
        str(w, "name", s.name);
        opt(w, "index", s.index);
        key(w, "number");
        std::optional<double> n = s.index ? norm::series_number(*s.index) : std::nullopt;
        if (n)
            number(w, *n);
        else
            w.Null();
        opt(w, "type", s.type);
        opt(w, "parent", s.parent);
        str(w, "source", s.source);
    });
}

void identifiers(writer &w, const book &b) {
    list(w, "identifiers", b.identifiers, [&](const identifier &id) {
        opt(w, "scheme", id.scheme);
        opt(w, "scheme_raw", id.scheme_raw);
        str(w, "value", id.value);
        str(w, "raw", id.raw);
        opt_flag(w, "valid", id.valid);
        flag(w, "unique", id.unique);
        str(w, "source", id.source);
    });
}

void date_fields(writer &w, const date &d) {
    str(w, "raw", d.raw);
    opt(w, "iso", d.iso);
    opt(w, "precision", d.precision);
    opt(w, "event", d.event);
    str(w, "source", d.source);
}

template <size_t N> void one_date(writer &w, const char (&name)[N], const std::optional<date> &d) {
    object_or_null(w, name, d, [&](const auto &v) { date_fields(w, v); });
}

void description(writer &w, const book &b) {
    object_or_null(w, "description", b.desc, [&](const auto &v) {
        str(w, "raw", v.raw);
        str(w, "format", v.format);
        str(w, "text", v.text);
    });
}

void cover_part(writer &w, const cover &c) {
    key(w, "cover");
    w.StartObject();
    flag(w, "declared", c.declared);
    opt(w, "source", c.source);
    opt(w, "ref", c.ref);
    opt(w, "media_type", c.media_type);
    opt(w, "type", c.type);
    opt_integer(w, "width", c.width);
    opt_integer(w, "height", c.height);
    w.EndObject();
}

void epub_part_json(writer &w, const std::optional<epub_part> &e) {
    object_or_null(w, "epub", e, [&](const auto &v) {
        str(w, "version", v.version);
        opt(w, "unique_identifier", v.unique_identifier);
    });
}

void fb2_part_json(writer &w, const std::optional<fb2_part> &f) {
    object_or_null(w, "fb2", f, [&](const auto &v) {
        opt(w, "document_id", v.document_id);
        opt(w, "document_version", v.document_version);
        opt(w, "program_used", v.program_used);
        opt(w, "src_title", v.src_title);
        opt(w, "src_lang", v.src_lang);
        opt(w, "book_name", v.book_name);
        opt(w, "city", v.city);
    });
}

void mobi_part_json(writer &w, const std::optional<mobi_part> &m) {
    object_or_null(w, "mobi", m, [&](const auto &v) {
        integer(w, "version", v.version);
        flag(w, "kf8", v.kf8);
        flag(w, "hybrid", v.hybrid);
        opt(w, "full_name", v.full_name);
        opt(w, "updated_title", v.updated_title);
        opt(w, "cde_type", v.cde_type);
        integer(w, "text_encoding", v.text_encoding);
        opt(w, "locale", v.locale);
    });
}

void comic_part_json(writer &w, const std::optional<comic_part> &c) {
    object_or_null(w, "comic", c, [&](const auto &v) {
        str(w, "archive", v.archive);
        integer(w, "pages", v.pages);
        opt_integer(w, "page_count", v.page_count);
        flag(w, "comic_info", v.comic_info);
        opt(w, "series_count", v.series_count);
        opt(w, "volume", v.volume);
        opt(w, "imprint", v.imprint);
        opt(w, "manga", v.manga);
        opt(w, "age_rating", v.age_rating);
        opt(w, "web", v.web);
    });
}

void pdf_part_json(writer &w, const std::optional<pdf_part> &p) {
    object_or_null(w, "pdf", p, [&](const auto &v) {
        opt(w, "version", v.version);
        integer(w, "pages", v.pages);
        opt(w, "creator", v.creator);
        opt(w, "producer", v.producer);
        flag(w, "encrypted", v.encrypted);
        flag(w, "xmp", v.xmp);
    });
}

void container_json(writer &w, const std::optional<container_part> &c) {
    object_or_null(w, "container", c, [&](const auto &v) {
        str(w, "type", v.type);
        str(w, "member", v.member);
    });
}

void people_and_codes(writer &w, const book &b) {
    strings(w, "authors", b.authors);
    contributors(w, b);
    series(w, b);
    list(w, "languages", b.languages, [&](const language &l) {
        str(w, "tag", l.tag);
        opt(w, "bcp47", l.bcp47);
        opt(w, "iso639_2", l.iso639_2);
        str(w, "source", l.source);
    });
    identifiers(w, b);
    opt(w, "isbn", b.isbn);
    opt(w, "asin", b.asin);
    opt(w, "publisher", b.publisher);
}

void dates_and_texts(writer &w, const book &b) {
    one_date(w, "published", b.published);
    one_date(w, "modified", b.modified);
    list(w, "dates", b.dates, [&](const date &d) { date_fields(w, d); });
    description(w, b);
    list(w, "subjects", b.subjects, [&](const subject &s) {
        str(w, "text", s.text);
        opt(w, "authority", s.authority);
        opt(w, "term", s.term);
        str(w, "source", s.source);
    });
    opt(w, "keywords", b.keywords);
    opt(w, "rights", b.rights);
    opt(w, "page_progression", b.page_progression);
    opt(w, "layout", b.layout);
}

} // namespace

char *to_json(const book &b) {
    json_sink sink;
    sink.reserve(4096);
    writer w(sink);
    w.StartObject();
    key(w, "schema");
    w.Int(1);
    str(w, "format", b.format);
    flag(w, "drm", b.drm);
    opt(w, "title", b.title);
    opt(w, "subtitle", b.subtitle);
    opt(w, "title_sort", b.title_sort);
    people_and_codes(w, b);
    dates_and_texts(w, b);
    cover_part(w, b.cover_info);
    epub_part_json(w, b.epub);
    fb2_part_json(w, b.fb2);
    mobi_part_json(w, b.mobi);
    comic_part_json(w, b.comic);
    pdf_part_json(w, b.pdf);
    container_json(w, b.container);
    strings(w, "repairs", b.repairs);
    strings(w, "truncated", b.truncated);
    w.EndObject();
    return sink.release().release();
}

} // namespace quelvant::record
