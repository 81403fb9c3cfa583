// SPDX-License-Identifier: MIT
// The rename plan: a proposed tidy file name for each book of a list, built
// from the book's metadata by a name template, with numbered suffixes for
// books whose names collide. The plan only proposes; no file is touched.
#include "eb_book_keys.h"
#include "eb_json.h"
#include "eb_support.h"
#include "eb_utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace quelvant;

namespace {

constexpr const char def_pattern[] = "{author} - {series} #{idx} - {title}";
constexpr const char fallback_name[] = "untitled";

// Longest proposed name, suffix included, before the extension goes on.
constexpr size_t max_name = 180;
// Buffer sizes of the sanitised values and of the finished name.
constexpr size_t value_cap = 192;
constexpr size_t index_cap = 64;
constexpr size_t name_cap = 256;
// Working limits of the template expansion and of its segments.
constexpr size_t expansion_max = 767;
constexpr size_t segment_max = 511;
constexpr size_t joined_max = 639;
// Separator between the segments of a name.
constexpr std::string_view separator = " - ";

// One book of the plan, as far as it lives until the plan is written. The
// name fields keep fixed limits; the path is kept whole, because a plan that
// cut it would point the book at another file.
struct rename_entry {
    std::string path;
    char new_name[256] = {};
    char ext[32] = {};
};

// What a book's name is made from. It is needed only while that one name is
// built, so a long list does not keep it for every book.
struct book_fields {
    char base[256] = {};
    char author[256] = {};
    char series[256] = {};
    char idx[64] = {};
    char title[256] = {};

    // The field that the book key `key` fills; empty when the key is not
    // part of a name.
    std::span<char> field_for(std::string_view key) {
        if (key == "author")
            return author;
        if (key == "series")
            return series;
        if (key == "series_index")
            return idx;
        if (key == "title")
            return title;
        return {};
    }
};

// Copies src up to its first NUL into the field dst of size bytes, cut on a
// character boundary to fit.
void copy_field(char *dst, size_t size, std::string_view src) {
    src = src.substr(0, src.find('\0'));
    copy_cut(dst, size, src.substr(0, boundary_cut(src, size - 1)));
}

// ---- names ------------------------------------------------------------------

bool is_forbidden(unsigned char c) {
    return (c >= 0x01 && c <= 0x1F) || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '\\' || c == '|';
}

bool is_trailing_junk(char c) {
    return c == ' ' || c == '.' || c == '_';
}
bool is_leading_junk(char c) {
    return c == ' ' || c == '_';
}

void write_fallback(char *dst) {
    std::memcpy(dst, fallback_name, sizeof fallback_name);
}

// Copies src into dst (cap bytes, at least 9) as one safe file-name
// component: forbidden bytes and bytes that form no valid UTF-8 character
// become "_", a run of them a single "_"; at most 180 bytes; blanks, full
// stops and underscores trimmed from the ends (a leading full stop stays);
// never empty and never ending inside a character.
void sanitize_to(char *dst, size_t cap, const char *src) {
    if (!src || !*src) {
        write_fallback(dst);
        return;
    }
    const size_t limit = std::min(cap - 1, max_name);
    auto s = reinterpret_cast<const unsigned char *>(src);
    size_t len = 0;
    bool in_run = false;
    while (*s && len < limit) {
        size_t n = is_forbidden(*s) ? 0 : utf8_char_length(s, SIZE_MAX);
        if (n == 0) {
            if (!in_run)
                dst[len++] = '_';
            in_run = true;
            ++s;
            continue;
        }
        in_run = false;
        // A character that does not fit is copied in part, as a byte-wise cut
        // would leave it; the end check below takes it off again after the
        // trimming, so the trimming sees the same text as for a byte cut.
        size_t take = std::min(n, limit - len);
        std::memcpy(dst + len, s, take);
        len += take;
        s += n;
    }
    while (len > 0 && is_trailing_junk(dst[len - 1]))
        --len;
    size_t start = 0;
    while (start < len && is_leading_junk(dst[start]))
        ++start;
    std::memmove(dst, dst + start, len - start);
    len -= start;
    drop_partial_char(dst, len);
    if (len == 0) {
        write_fallback(dst);
        return;
    }
    dst[len] = '\0';
}

// Splits the last component of path into its base name (base, 256 bytes)
// and its extension with the full stop (ext, 32 bytes). A leading full stop
// starts no extension.
void basename_ext(const char *path, char *base, char *ext) {
    std::string_view name = path;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        copy_field(base, 256, name.substr(0, dot));
        copy_field(ext, 32, name.substr(dot));
    } else {
        copy_field(base, 256, name);
        ext[0] = '\0';
    }
}

// The sanitised values that the placeholders stand for.
struct name_values {
    char author[value_cap];
    char series[value_cap];
    char idx[index_cap];
    char title[value_cap];
};

void fill_values(name_values &v, const char *author, const char *series, const char *idx,
                 const char *title) {
    sanitize_to(v.author, sizeof v.author, *author ? author : "Unknown");
    sanitize_to(v.title, sizeof v.title, *title ? title : fallback_name);
    v.series[0] = '\0';
    if (*series)
        sanitize_to(v.series, sizeof v.series, series);
    v.idx[0] = '\0';
    if (*idx)
        sanitize_to(v.idx, sizeof v.idx, idx);
}

// ---- the template ------------------------------------------------------------

// What a piece of the template stands for.
enum class piece_kind { literal, author, series, idx, title };
constexpr size_t k_placeholder_kinds = 4;

struct template_piece {
    piece_kind kind;
    std::string_view text; // a literal's bytes
};

// The template as the pieces that can reach a name, read once for the whole
// plan. An expansion holds at most expansion_max bytes, so only that many
// literal bytes can reach it, and only as many placeholders of each kind: a
// placeholder adds at least one byte until the room left is smaller than
// its value's first character, and nothing from then on. Unknown
// placeholders and unmatched braces stand for nothing and are left out.
struct compiled_template {
    std::vector<template_piece> pieces;
    // The template goes on after the last piece, with nothing that can
    // reach a name: an expansion that ends full was then cut.
    bool more_after = false;
};

piece_kind kind_of(std::string_view name) {
    if (name == "author")
        return piece_kind::author;
    if (name == "series")
        return piece_kind::series;
    if (name == "idx" || name == "series_index")
        return piece_kind::idx;
    if (name == "title")
        return piece_kind::title;
    return piece_kind::literal; // names nothing
}

compiled_template compile_template(const char *pattern) {
    compiled_template t;
    size_t literal_bytes = 0;
    size_t placeholders[k_placeholder_kinds + 1] = {};
    const char *p = pattern;
    // The first '}' after the brace last looked at, or the final NUL when
    // there is none: the template is searched for '}' once in all.
    const char *close = nullptr;
    while (*p && literal_bytes < expansion_max) {
        if (*p != '{') {
            const char *start = p;
            while (*p && *p != '{' && literal_bytes < expansion_max) {
                ++p;
                ++literal_bytes;
            }
            t.pieces.push_back({piece_kind::literal, {start, size_t(p - start)}});
            t.more_after = false;
            continue;
        }
        if (!close || close < p)
            close = p + 1 + std::strcspn(p + 1, "}");
        if (!*close) {
            ++p; // an unmatched brace is dropped, the text after it stays
            t.more_after = true;
            continue;
        }
        piece_kind kind = kind_of({p + 1, size_t(close - p - 1)});
        p = close + 1;
        size_t &count = placeholders[static_cast<size_t>(kind)];
        if (kind == piece_kind::literal || count == expansion_max) {
            t.more_after = true;
            continue;
        }
        ++count;
        t.pieces.push_back({kind, {}});
        t.more_after = false;
    }
    if (*p)
        t.more_after = true;
    return t;
}

std::string_view piece_value(const template_piece &piece, const name_values &v) {
    switch (piece.kind) {
    case piece_kind::author:
        return v.author;
    case piece_kind::series:
        return v.series;
    case piece_kind::idx:
        return v.idx;
    case piece_kind::title:
        return v.title;
    case piece_kind::literal:
        break;
    }
    return piece.text;
}

// Fills the template into out (expansion_max + 1 bytes); returns the length.
// A literal is cut at the byte, a value on a character boundary; an
// expansion cut short of the template's end drops a character left
// incomplete.
size_t expand_template(const compiled_template &t, const name_values &v, char *out) {
    size_t len = 0;
    bool cut = false;
    size_t i = 0;
    for (; i < t.pieces.size() && len < expansion_max; ++i) {
        std::string_view value = piece_value(t.pieces[i], v);
        size_t room = expansion_max - len;
        size_t n = t.pieces[i].kind == piece_kind::literal ? std::min(value.size(), room)
                                                           : boundary_cut(value, room);
        std::memcpy(out + len, value.data(), n);
        len += n;
        if (t.pieces[i].kind == piece_kind::literal && n < value.size()) {
            cut = true;
            break;
        }
    }
    if (cut || (len >= expansion_max && (i < t.pieces.size() || t.more_after)))
        drop_partial_char(out, len);
    return len;
}

std::string_view strip(std::string_view s, std::string_view chars) {
    size_t first = s.find_first_not_of(chars);
    if (first == std::string_view::npos)
        return s.substr(s.size()); // empty, yet pointing into s
    return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

// True when the next byte from i on that is no blank is a digit: a "#" only
// stays as the marker of a series number.
bool digit_follows(std::string_view seg, size_t i) {
    while (i < seg.size() && (seg[i] == ' ' || seg[i] == '\t'))
        ++i;
    return i < seg.size() && seg[i] >= '0' && seg[i] <= '9';
}

// Cleans one segment of the expansion into out (segment_max + 1 bytes): a
// "#" that marks no number goes, runs of spaces collapse, spaces are trimmed.
// Returns the length; 0 means the segment is dropped.
size_t clean_segment(std::string_view seg, char *out) {
    seg = strip(seg, " \t");
    size_t len = 0;
    bool full = false;
    for (size_t i = 0; i < seg.size(); ++i) {
        char c = seg[i];
        if (c == '#' && !digit_follows(seg, i + 1))
            continue;
        if (c == ' ' && len > 0 && out[len - 1] == ' ')
            continue;
        if (len == segment_max) {
            full = true;
            continue;
        }
        out[len++] = c;
    }
    if (full)
        drop_partial_char(out, len);
    std::string_view kept = strip({out, len}, " ");
    std::memmove(out, kept.data(), kept.size());
    return kept.size();
}

// Joins the non-empty cleaned segments of the expansion with " - " into
// joined (joined_max + 1 bytes, NUL-terminated); a segment that does not fit
// is left out.
void join_segments(std::string_view expansion, char *joined) {
    size_t len = 0;
    char segment[segment_max + 1];
    for (;;) {
        size_t sep = expansion.find(separator);
        size_t n = clean_segment(expansion.substr(0, sep), segment);
        size_t lead = len ? separator.size() : 0;
        if (n > 0 && len + lead + n <= joined_max) {
            std::memcpy(joined + len, separator.data(), lead);
            std::memcpy(joined + len + lead, segment, n);
            len += lead + n;
        }
        if (sep == std::string_view::npos)
            break;
        expansion.remove_prefix(sep + separator.size());
    }
    joined[len] = '\0';
}

// Builds the proposed base name of a book into out (256 bytes) from its
// metadata (each possibly empty, never null) and the template.
void build_name(const char *author, const char *series, const char *idx, const char *title,
                const compiled_template &pattern, char *out) {
    name_values v;
    fill_values(v, author, series, idx, title);
    char expansion[expansion_max + 1];
    size_t len = expand_template(pattern, v, expansion);
    char joined[joined_max + 1];
    join_segments({expansion, len}, joined);
    sanitize_to(out, name_cap, joined);
}

// ---- collisions -------------------------------------------------------------

// stem followed by " (n)", the stem shortened on a character boundary when
// the whole does not fit in max_name bytes; out holds name_cap bytes.
void numbered_name(const char *stem, unsigned long n, char *out) {
    char suffix[32];
    int slen = std::snprintf(suffix, sizeof suffix, " (%lu)", n);
    size_t keep = boundary_cut(stem, max_name - size_t(slen));
    std::memcpy(out, stem, keep);
    std::memcpy(out + keep, suffix, size_t(slen) + 1);
}

// Names handed out so far, so that each book gets the lowest free number
// without comparing it with every earlier book: the set answers "taken?" at
// once, and per stem the counter remembers below which number every name is
// already taken, so a long row of equal names is numbered in linear time.
class name_registry {
  public:
    explicit name_registry(size_t books) { taken_.reserve(books); }

    // Makes e.new_name differ from every name handed out before.
    void make_unique(rename_entry &e) {
        std::string key = key_of(e.new_name, e.ext);
        if (taken_.insert(key).second)
            return;
        unsigned long &next = next_number_.try_emplace(std::move(key), 2).first->second;
        char candidate[name_cap];
        for (;; ++next) {
            numbered_name(e.new_name, next, candidate);
            if (taken_.insert(key_of(candidate, e.ext)).second)
                break;
        }
        ++next;
        std::memcpy(e.new_name, candidate, std::strlen(candidate) + 1);
    }

  private:
    // Neither part holds a NUL, so the NUL keeps the pairs apart.
    static std::string key_of(std::string_view name, std::string_view ext) {
        std::string key;
        key.reserve(name.size() + 1 + ext.size());
        key.append(name).push_back('\0');
        key.append(ext);
        return key;
    }

    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, unsigned long> next_number_;
};

// ---- the plan ---------------------------------------------------------------

void copy_book_metadata(book_fields &f, const json_value &book) {
    std::string_view v;
    for (const book_key &k : book_keys) {
        std::span<char> field = k.in_rename_input ? f.field_for(k.key) : std::span<char>();
        if (!field.empty() && string_member(book, k.key, v))
            copy_field(field.data(), field.size(), v);
    }
}

// Reads the metadata of the book file at e.path. A book that cannot be read
// keeps empty metadata: one odd book never fails the plan.
void read_book(const rename_entry &e, book_fields &f) {
    c_str text(ebook_info(e.path.c_str()));
    if (!text)
        return;
    // The library's own book text passes a book's bytes through even when
    // they are not UTF-8; they are still that book's metadata.
    json_doc book;
    if (parse_json(book, text.get(), false) && book.IsObject())
        copy_book_metadata(f, book);
}

void fill_from_path(rename_entry &e, book_fields &f, std::string_view path) {
    e.path.assign(path.substr(0, path.find('\0')));
    basename_ext(e.path.c_str(), f.base, e.ext);
    read_book(e, f);
}

void fill_from_object(rename_entry &e, book_fields &f, const json_value &obj) {
    std::string_view v;
    if (string_member(obj, "path", v)) {
        e.path.assign(v.substr(0, v.find('\0')));
        basename_ext(e.path.c_str(), f.base, e.ext);
    }
    // The same members as a book's own text, and two more of the caller's.
    copy_book_metadata(f, obj);
    if (!f.idx[0] && string_member(obj, "idx", v))
        copy_field(f.idx, sizeof f.idx, v);
    if (!e.ext[0] && string_member(obj, "ext", v)) {
        copy_field(e.ext, sizeof e.ext, v);
        // "to" must stay in the directory of "from".
        std::replace(e.ext, e.ext + std::strlen(e.ext), '/', '_');
    }
    if (!f.base[0])
        copy_field(f.base, sizeof f.base, f.title[0] ? f.title : "file");
    if (!e.ext[0])
        copy_field(e.ext, sizeof e.ext, ".epub");
    if (e.path.empty())
        e.path.append(f.base).append(e.ext);
}

bool is_book_element(const json_value &v) {
    return v.IsString() || v.IsObject();
}

std::vector<rename_entry> read_books(const json_value &list, const char *pattern) {
    const compiled_template names = compile_template(pattern && *pattern ? pattern : def_pattern);
    size_t books = std::count_if(list.Begin(), list.End(), is_book_element);
    std::vector<rename_entry> records(books);
    size_t used = 0;
    for (const json_value &element : list.GetArray()) {
        if (!is_book_element(element))
            continue;
        rename_entry &e = records[used++];
        book_fields f;
        if (element.IsString())
            fill_from_path(e, f, {element.GetString(), element.GetStringLength()});
        else
            fill_from_object(e, f, element);
        build_name(f.author, f.series, f.idx, f.title, names, e.new_name);
    }
    return records;
}

void number_collisions(std::vector<rename_entry> &records) {
    name_registry names(records.size());
    for (rename_entry &e : records)
        names.make_unique(e);
}

// Everything up to and including the last solidus; empty when there is none.
std::string_view directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return std::string_view(path).substr(0, slash == std::string::npos ? 0 : slash + 1);
}

char *write_plan(const std::vector<rename_entry> &records) {
    // The writer passes bytes that are not UTF-8 through, so a path in
    // another encoding still gets its entry.
    json_sink sink;
    json_writer w(sink);
    std::string to_name, to;
    w.StartArray();
    for (const rename_entry &e : records) {
        to_name.assign(e.new_name).append(e.ext);
        to.assign(directory_of(e.path)).append(to_name);
        w.StartObject();
        write_string(w, "from", e.path);
        write_string(w, "to", to);
        write_string(w, "to_name", to_name);
        w.Key("rename");
        w.Bool(false);
        w.EndObject();
    }
    w.EndArray();
    return sink.release().release();
}

// The books of the plan with their proposed names; false with the slot set
// when files_json is not a JSON array.
bool plan_books(const char *files_json, const char *pattern, std::vector<rename_entry> &records) {
    json_doc input;
    // Bytes that are not UTF-8 inside strings are read as they stand, as the
    // library's own scan writes them; names made of them are sanitised,
    // paths kept byte for byte.
    if (!parse_json(input, files_json, false)) {
        eb_set_error("invalid files_json");
        return false;
    }
    if (!input.IsArray()) {
        eb_set_error("files_json must be a JSON array");
        return false;
    }
    records = read_books(input, pattern);
    number_collisions(records);
    return true;
}

} // namespace

extern "C" {

char *eb_rename_plan_impl(const char *files_json, const char *pattern) {
    // Where the plan runs out of memory decides what the caller is told.
    std::vector<rename_entry> records;
    if (!guarded(false, [&] { return plan_books(files_json, pattern, records); }))
        return nullptr;
    return guarded<char *>(
        nullptr, [&] { return write_plan(records); }, "json write failed");
}

char *ebook_rename_plan(const char *files_json, const char *pattern) {
    eb_clear_error();
    if (!files_json) {
        eb_set_error("NULL files_json");
        return nullptr;
    }
    return eb_rename_plan_impl(files_json, pattern);
}

} // extern "C"
