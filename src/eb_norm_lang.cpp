// SPDX-License-Identifier: MIT
// Language tags: BCP 47 with its conventional case and the shortest language
// code, and the ISO 639-2 terminology code, from tables generated out of the
// iso-codes data at build time.
#include "eb_normalise.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace quelvant::norm {
namespace {

// Codes held in place rather than pointed to, so that the tables need no
// relocation when a program starts.
struct lang_alpha3 {
    char code[4];        // terminology or bibliographic code
    char terminology[4]; // its ISO 639-2/T code
    char alpha2[3];      // its ISO 639-1 code, or ""
};
struct lang_alpha2 {
    char code[3];
    char terminology[4];
};
#include "eb_lang_tables.inc"

// An entry's code: every code of a table has the same length, the room of
// its array less the NUL.
template <class T> constexpr std::string_view code_of(const T &e) {
    return std::string_view(e.code, sizeof e.code - 1);
}

template <class T, size_t N> constexpr bool codes_fill(const T (&table)[N]) {
    return std::all_of(std::begin(table), std::end(table),
                       [](const T &e) { return code_of(e).find('\0') == std::string_view::npos; });
}
static_assert(codes_fill(k_alpha2) && codes_fill(k_alpha3));

// A code of a table's length as a number that orders as the code does
// (its bytes big-endian), so that the search compares no strings.
template <class T> uint32_t packed_code(const char *code) {
    uint32_t v = 0;
    for (size_t i = 0; i + 1 < sizeof(T::code); ++i)
        v = v << 8 | static_cast<unsigned char>(code[i]);
    return v;
}

template <class T, size_t N> const T *find_code(const T (&table)[N], std::string_view code) {
    if (code.size() != sizeof(T::code) - 1)
        return nullptr;
    const uint32_t key = packed_code<T>(code.data());
    auto it = std::lower_bound(std::begin(table), std::end(table), key,
                               [](const T &e, uint32_t k) { return packed_code<T>(e.code) < k; });
    return it != std::end(table) && packed_code<T>(it->code) == key ? it : nullptr;
}

constexpr bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

// The entries of k_alpha2 by their two lower-case letters, each as its
// index + 1 (0 for none): a bare two-letter code is found in one step.
constexpr auto k_alpha2_index = [] {
    std::array<uint16_t, 26 * 26> index{};
    for (size_t i = 0; i < std::size(k_alpha2); ++i) {
        const char *c = k_alpha2[i].code;
        if (is_lower(c[0]) && is_lower(c[1]) && !index[(c[0] - 'a') * 26 + (c[1] - 'a')])
            index[(c[0] - 'a') * 26 + (c[1] - 'a')] = static_cast<uint16_t>(i + 1);
    }
    return index;
}();
static_assert(std::size(k_alpha2) < 65535);

bool in_639_3_only(std::string_view code) {
    size_t lo = 0, hi = k_iso639_3_only.size() / 3;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        std::string_view at = k_iso639_3_only.substr(mid * 3, 3);
        if (at == code)
            return true;
        if (at < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The primary language subtag (lower case) as its shortest form, with its
// terminology code; false for unknown languages.
bool primary_language(std::string_view code, std::string &bcp47, std::string &terminology) {
    if (code == "iw") // withdrawn from ISO 639-1 for "he"
        code = "he";
    if (code.size() == 2) {
        const lang_alpha2 *e = find_code(k_alpha2, code);
        if (!e)
            return false;
        bcp47 = code;
        terminology = e->terminology;
        return true;
    }
    if (code.size() != 3)
        return false;
    if (const lang_alpha3 *e = find_code(k_alpha3, code)) {
        bcp47 = e->alpha2[0] ? e->alpha2 : e->terminology;
        terminology = e->terminology;
        return true;
    }
    if (!in_639_3_only(code))
        return false;
    bcp47 = code;
    return true;
}

// The next subtag of rest (up to a '-' or '_', maybe empty), taken off it;
// false when rest has no subtag left.
bool next_subtag(std::string_view &rest, bool &more, std::string &part) {
    if (!more)
        return false;
    size_t end = rest.find_first_of("-_");
    more = end != std::string_view::npos;
    part.assign(rest.substr(0, more ? end : rest.size()));
    rest.remove_prefix(more ? end + 1 : rest.size());
    return true;
}

// Case of a subtag after the language: Title for scripts, upper for regions,
// lower for the rest and for everything after a singleton.
bool fix_subtag(std::string &part, bool &extension) {
    if (part.empty() || part.size() > 8 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return is_alpha(c) || is_digit(c); }))
        return false;
    std::transform(part.begin(), part.end(), part.begin(), lower);
    if (part.size() == 1) {
        extension = true;
    } else if (!extension && part.size() == 4 && is_alpha(part[0])) {
        part[0] = upper(part[0]);
    } else if (!extension && part.size() == 2 && is_alpha(part[0]) && is_alpha(part[1])) {
        std::transform(part.begin(), part.end(), part.begin(), upper);
    }
    return true;
}

} // namespace

language_codes normalise_language(std::string_view tag) {
    // Most books write a bare two-letter code: what the rules below make of
    // one, without their steps.
    if (tag.size() == 2 && is_lower(tag[0]) && is_lower(tag[1]) && tag != "iw") {
        language_codes out;
        if (const uint16_t at = k_alpha2_index[(tag[0] - 'a') * 26 + (tag[1] - 'a')]) {
            const lang_alpha2 *e = &k_alpha2[at - 1];
            out.bcp47 = std::string(tag);
            if (e->terminology[0])
                out.iso639_2 = std::string(e->terminology);
        }
        return out;
    }
    // The record's tags reach here as single-line texts already.
    std::string collapsed;
    std::string_view rest = tag;
    if (!collapsed_already(tag))
        rest = collapsed = collapse_line(tag);
    bool more = true;
    std::string language, part;
    next_subtag(rest, more, language);
    if (!std::all_of(language.begin(), language.end(), is_alpha))
        return {};
    std::transform(language.begin(), language.end(), language.begin(), lower);
    std::string bcp47, terminology;
    if (!primary_language(language, bcp47, terminology))
        return {};
    bool extension = false;
    while (next_subtag(rest, more, part)) {
        if (!fix_subtag(part, extension))
            return {};
        bcp47 += '-';
        bcp47 += part;
    }
    language_codes out;
    out.bcp47 = std::move(bcp47);
    if (!terminology.empty())
        out.iso639_2 = std::move(terminology);
    return out;
}

std::string_view locale_language(uint32_t locale) {
    // Primary language identifiers of Windows locales (the low byte), as the
    // MOBI header stores them.
    static constexpr std::string_view by_id[] = {
        "",   "ar", "bg", "ca", "zh", "cs", "da", "de", "el", "en", "es", "fi", "fr", "he",
        "hu", "is", "it", "ja", "ko", "nl", "no", "pl", "pt", "rm", "ro", "ru", "hr", "sk",
        "sq", "sv", "th", "tr", "ur", "id", "uk", "be", "sl", "et", "lv", "lt", "tg", "fa",
        "vi", "hy", "az", "eu", "",   "mk", "",   "",   "",   "",   "",   "",   "af", "ka",
        "fo", "hi", "mt", "",   "ga", "yi", "ms", "kk", "ky", "sw", "tk", "uz", "tt", "bn",
        "pa", "gu", "or", "ta", "te", "kn", "ml", "as", "mr", "sa"};
    uint32_t id = locale & 0xFF;
    return id < std::size(by_id) ? by_id[id] : std::string_view();
}

} // namespace quelvant::norm
