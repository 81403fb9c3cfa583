// SPDX-License-Identifier: MIT
// The rules that turn texts as books write them into the values of the full
// metadata record: white space, byte limits, dates, ISBNs and identifier
// schemes, language tags, descriptions as plain text, names and series
// numbers. Pure functions over byte ranges; they may throw bad_alloc.
#ifndef QUELVANT_EB_NORMALISE_H
#define QUELVANT_EB_NORMALISE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvant::norm {

// ---- texts ----

// XML white-space runs as one space, leading and trailing ones removed.
std::string collapse_line(std::string_view text);
// collapse_line's result written into out (whose buffer it reuses); text
// must not overlap out.
void collapse_into(std::string &out, std::string_view text);
// True when collapse_line would give text back unchanged.
bool collapsed_already(std::string_view text);
// cut_utf8 for a text longer than limit.
bool cut_utf8_over(std::string &text, size_t limit);
// Cuts text to at most limit bytes, never inside a UTF-8 sequence. True when
// something was cut. Inline, as nearly every text is within its limit.
inline bool cut_utf8(std::string &text, size_t limit) {
    return text.size() > limit && cut_utf8_over(text, limit);
}
// True when text holds a tag ('<' before a letter, '/' or '!').
bool holds_tag(std::string_view text);
// Markup as text: tags removed, script and style elements dropped, block
// ends as line breaks, numeric and HTML 4 named references decoded, blanks
// collapsed in each line, empty lines dropped.
std::string markup_to_text(std::string_view markup);
// markup_to_text for markup of which holds_tag has said `tagged`.
std::string markup_to_text(std::string_view markup, bool tagged);
// Plain text as markup_to_text gives it, with nothing taken for a tag or a
// reference: line breaks kept, blanks collapsed, empty lines dropped.
std::string plain_to_text(std::string_view text);

// The parts of text between any of the separator bytes, each collapsed;
// empty parts dropped.
std::vector<std::string> split_list(std::string_view text, std::string_view separators);

// ---- dates ----

struct parsed_date {
    std::optional<std::string> iso;
    std::optional<std::string> precision;
};
// The ISO 8601 form of a written date with only the parts written (offset
// kept as written, "T" between date and time), and its precision; both
// nullopt for unknown forms, values out of range and calibre's undefined
// date 0101-01-01.
parsed_date parse_date(std::string_view raw);
// parse_date for a single-line text (the record's dates).
parsed_date parse_line_date(std::string_view line);

// ---- identifiers ----

// The digits and X of an ISBN as written, X upper-cased.
std::string isbn_digits(std::string_view text);
// True for 10 or 13 characters with the right check digit.
bool isbn_valid(std::string_view digits);
// The 13-digit form of a valid ISBN, else nullopt.
std::optional<std::string> isbn13(std::string_view digits);
// Ten characters of [0-9A-Z].
bool asin_valid(std::string_view value);

struct resolved_identifier {
    std::optional<std::string> scheme;
    std::optional<std::string> scheme_raw;
    std::string value;
    std::optional<bool> valid;
};
// Scheme and value of an identifier. Precedence: the ONIX list 5 code of an
// identifier-type refine, then the written scheme (opf:scheme; ignored when
// the value is a URN), then the value's prefix, then an ISBN check. `fixed`
// is a scheme the format itself gives (EXTH 104 is an ISBN); it wins and is
// not reported as written.
resolved_identifier resolve_identifier(std::string_view raw, std::string_view onix_type,
                                       std::string_view written_scheme, std::string_view fixed);
// resolve_identifier for a single-line text with neither ONIX code nor
// written scheme.
resolved_identifier resolve_line_identifier(std::string_view line, std::string_view fixed);

// ---- languages ----

struct language_codes {
    std::optional<std::string> bcp47;
    std::optional<std::string> iso639_2;
};
// BCP 47 form (case fixed, "_" as "-", shortest language code, iw as he) and
// ISO 639-2 terminology code of a tag; both nullopt for unknown languages and
// malformed tags.
language_codes normalise_language(std::string_view tag);
// The language of a MOBI header locale (a Windows LCID), "" when unknown.
std::string_view locale_language(uint32_t locale);

// ---- names and series ----

// "Last, First" (one comma, blanks after it) as {"First Last", written}.
std::optional<std::pair<std::string, std::string>> flip_last_first(std::string_view text);
// A series index as a number when it is digits with an optional fraction.
std::optional<double> series_number(std::string_view index);

} // namespace quelvant::norm

#endif
