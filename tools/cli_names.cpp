// SPDX-License-Identifier: MIT
#include "cli_names.h"

#include <charconv>
#include <strings.h>

namespace qcli {

// Splits, numbers and cleans file names as bytes, making cuts only where a UTF-8 character starts.
// numbered forms the stem for the nth of several colliding names; number_of reads a number back
// and accepts it only if numbered rebuilds the very same name, so shortened stems are recognised
// too.
name_parts split_name(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {name, {}};
    constexpr std::string_view zipped_fb2 = ".fb2.zip";
    size_t n = zipped_fb2.size();
    // The size test leaves at least one byte for the stem, and case is ignored: "Emma.FB2.ZIP" has
    // its last dot at 8 = 12 - 4, so the split moves to 4, giving "Emma" and ".FB2.ZIP".
    if (name.size() > n && dot == name.size() - 4 &&
        strncasecmp(name.data() + name.size() - n, zipped_fb2.data(), n) == 0)
        dot = name.size() - n;
    return {name.substr(0, dot), name.substr(dot)};
}

namespace {

// The longest prefix of s within limit bytes that does not end inside a
// UTF-8 character.
std::string_view cut_at_character(std::string_view s, size_t limit) {
    if (s.size() <= limit)
        return s;
    size_t end = limit;
    // s[end] is the first byte left out. While it is a continuation byte the cut lies inside a
    // character, so it moves back to that character's first byte.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

} // namespace

std::string numbered(std::string_view stem, unsigned n) {
    if (n <= 1)
        return std::string(cut_at_character(stem, max_stem_bytes));
    std::string suffix = " (" + std::to_string(n) + ")";
    // For n = 12 the suffix takes 5 bytes, leaving 175 for the stem.
    std::string_view head = cut_at_character(stem, max_stem_bytes - suffix.size());
    // Blanks are trimmed only when the stem was really cut; a whole stem is kept as given.
    while (head.size() < stem.size() && !head.empty() && head.back() == ' ')
        head.remove_suffix(1);
    return std::string(head) + suffix;
}

std::optional<unsigned> number_of(std::string_view base, std::string_view stem) {
    if (base == numbered(stem, 1))
        return 1;
    if (base.size() < 4 || base.back() != ')')
        return std::nullopt;
    size_t open = base.rfind(" (");
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = base.substr(open + 2, base.size() - open - 3);
    unsigned n = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // numbered writes no number below 2 in brackets and no leading zero. Empty digits fail in
    // from_chars, before digits[0] is read.
    if (err != std::errc() || end != digits.data() + digits.size() || n < 2 || digits[0] == '0')
        return std::nullopt;
    if (base != numbered(stem, n))
        return std::nullopt;
    return n;
}

std::string portable_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        bool bad = u < 0x20 || std::string_view(":*?\"<>|\\").find(c) != std::string_view::npos;
        out += bad ? '_' : c;
    }
    out = std::string(cut_at_character(out, 254));
    // Trimming follows the cut because the cut can expose a new trailing dot or blank.
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    return out.empty() ? "untitled" : out;
}

} // namespace qcli
