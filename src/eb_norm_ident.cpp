// SPDX-License-Identifier: MIT
// Identifiers: which scheme a written identifier belongs to and its value in
// that scheme's form (ISBN digits, lower-case UUIDs), with check digits.
#include "eb_normalise.h"

#include <algorithm>

namespace quelvant::norm {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[i]) != lower(prefix[i]))
            return false;
    return true;
}

// The one name each scheme goes by, for a name already lower-cased.
std::string_view canonical_lowered(std::string_view s) {
    if (s == "amazon" || s == "mobi-asin")
        return "asin";
    if (s == "isbn-13" || s == "isbn13" || s == "isbn10" || s == "isbn-10")
        return "isbn";
    return s;
}

// The one name a written scheme goes by; `room` holds it when it is not one
// of the aliases.
std::string_view canonical_scheme(std::string_view written, std::string &room) {
    room = lowered(written);
    return canonical_lowered(room);
}

// ONIX code list 5 (product identifier types) codes we know a scheme for.
std::string_view onix_scheme(std::string_view code) {
    std::string c = collapse_line(code);
    if (c == "02" || c == "15")
        return "isbn";
    if (c == "06" || c == "26")
        return "doi";
    return {};
}

// Value prefixes ("isbn:...") that name a scheme: the longest is 9 bytes.
bool known_prefix(std::string_view name) {
    static constexpr std::string_view names[] = {
        "amazon",  "asin",   "calibre", "doi",  "goodreads", "google",    "isbn", "isbn-10",
        "isbn-13", "isbn10", "isbn13",  "issn", "lccn",      "mobi-asin", "oclc", "uuid"};
    if (name.size() > 9)
        return false;
    char buf[9];
    for (size_t i = 0; i < name.size(); ++i)
        buf[i] = lower(name[i]);
    const std::string_view l(buf, name.size());
    return std::find(std::begin(names), std::end(names), l) != std::end(names);
}

// The scheme a value's own prefix gives, and the length of that prefix;
// `room` holds the scheme's name when it is not a constant.
std::string_view prefix_scheme(std::string_view text, size_t &prefix_len, std::string &room) {
    prefix_len = 0;
    if (starts_with_nocase(text, "http://") || starts_with_nocase(text, "https://"))
        return "url";
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    if (starts_with_nocase(text, "urn:")) {
        size_t second = text.find(':', 4);
        if (second == std::string_view::npos || second == 4)
            return {};
        prefix_len = second + 1;
        return canonical_scheme(text.substr(4, second - 4), room);
    }
    if (!known_prefix(text.substr(0, colon)))
        return {};
    prefix_len = colon + 1;
    return canonical_scheme(text.substr(0, colon), room);
}

// Digits, hyphens and blanks with a final X only: what a bare ISBN looks like.
bool looks_like_isbn(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == ' ' || c == 'X' || c == 'x';
    });
}

// The value without a prefix that repeats its scheme ("urn:isbn:", "uuid:").
std::string_view strip_own_prefix(std::string_view text, std::string_view scheme) {
    if (text.find(':') == std::string_view::npos)
        return text; // every prefix ends with one
    size_t len = 0;
    std::string room;
    std::string_view from_prefix = prefix_scheme(text, len, room);
    if (len && from_prefix == scheme)
        return text.substr(len);
    return text;
}

// True when the ISBN digits of text pass the check.
bool isbn_text_valid(std::string_view text) {
    char digits[13];
    size_t n = 0;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == 'x' || c == 'X') {
            if (n == sizeof digits)
                return false;
            digits[n++] = c == 'x' ? 'X' : c;
        }
    }
    return isbn_valid(std::string_view(digits, n));
}

} // namespace

std::string isbn_digits(std::string_view text) {
    // Written into room for every byte, then cut to what was kept.
    std::string out(text.size(), '\0');
    size_t n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            out[n++] = c;
        else if (c == 'x' || c == 'X')
            out[n++] = 'X';
    }
    out.resize(n);
    return out;
}

bool isbn_valid(std::string_view d) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (d.size() == 10) {
        int sum = 0;
        for (size_t i = 0; i < 10; ++i) {
            int v = digit(d[i]) ? d[i] - '0' : (i == 9 && d[i] == 'X' ? 10 : -1);
            if (v < 0)
                return false;
            sum += static_cast<int>(10 - i) * v;
        }
        return sum % 11 == 0;
    }
    if (d.size() == 13) {
        int sum = 0;
        for (size_t i = 0; i < 13; ++i) {
            if (!digit(d[i]))
                return false;
            sum += (i % 2 ? 3 : 1) * (d[i] - '0');
        }
        return sum % 10 == 0;
    }
    return false;
}

std::optional<std::string> isbn13(std::string_view d) {
    if (!isbn_valid(d))
        return std::nullopt;
    if (d.size() == 13)
        return std::string(d);
    std::string out = "978" + std::string(d.substr(0, 9));
    int sum = 0;
    for (size_t i = 0; i < 12; ++i)
        sum += (i % 2 ? 3 : 1) * (out[i] - '0');
    out += static_cast<char>('0' + (10 - sum % 10) % 10);
    return out;
}

bool asin_valid(std::string_view value) {
    return value.size() == 10 && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

namespace {

// The scheme (when the caller's is none: the value's prefix, then an ISBN
// check) and the value of text in it. `room` holds a scheme's name that is
// not a constant.
void resolve_value(resolved_identifier &r, std::string_view text, std::string_view scheme,
                   std::string &room) {
    size_t prefix_len = 0;
    if (scheme.empty())
        scheme = prefix_scheme(text, prefix_len, room);
    if (scheme.empty() && looks_like_isbn(text) && isbn_text_valid(text))
        scheme = "isbn";
    if (scheme.empty()) {
        r.value = std::string(text);
        return;
    }
    r.scheme.emplace(scheme);
    std::string_view bare = scheme == "url" ? text : strip_own_prefix(text, scheme);
    if (scheme == "isbn") {
        r.value = isbn_digits(bare);
        r.valid = isbn_valid(r.value);
    } else if (scheme == "uuid") {
        r.value = lowered(bare);
    } else if (scheme == "asin") {
        r.value = std::string(bare);
        r.valid = asin_valid(r.value);
    } else {
        r.value = std::string(bare);
    }
}

} // namespace

resolved_identifier resolve_identifier(std::string_view raw, std::string_view onix_type,
                                       std::string_view written_scheme, std::string_view fixed) {
    resolved_identifier r;
    std::string collapsed;
    std::string_view text = raw;
    if (!collapsed_already(raw))
        text = collapsed = collapse_line(raw);
    std::string written = written_scheme.empty() ? std::string() : collapse_line(written_scheme);
    if (!written.empty())
        r.scheme_raw = written;
    else if (!onix_type.empty() && !collapse_line(onix_type).empty())
        r.scheme_raw = collapse_line(onix_type);
    std::string room; // a scheme's name that is not a constant
    std::string_view scheme = fixed;
    if (scheme.empty() && !onix_type.empty())
        scheme = onix_scheme(onix_type);
    if (scheme.empty() && !written.empty() && !starts_with_nocase(text, "urn:"))
        scheme = canonical_scheme(written, room);
    resolve_value(r, text, scheme, room);
    return r;
}

resolved_identifier resolve_line_identifier(std::string_view line, std::string_view fixed) {
    resolved_identifier r;
    std::string room;
    resolve_value(r, line, fixed, room);
    return r;
}

} // namespace quelvant::norm
