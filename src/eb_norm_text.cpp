// SPDX-License-Identifier: MIT
// Texts of the full record: white space, byte limits, and markup read as
// plain text (descriptions and FB2 annotations).
#include "eb_normalise.h"
#include "eb_utf8.h"
#include "eb_xml_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quelvant::norm {
namespace {

// Names held in place rather than pointed to, so that the table needs no
// relocation when a program starts.
struct named_ref {
    char name[9];
    uint32_t code;
};
#include "eb_html_entities.inc"

// A reference ends at a ';' at most this many bytes after its '&'.
constexpr size_t k_max_ref = 32;

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes that end a run of text in line_builder::text: '&', a line feed and
// the blanks.
constexpr auto k_run_end = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'&', '\n', ' ', '\t', '\r', '\f', '\v'})
        table[c] = true;
    return table;
}();

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The code point of a reference's body (between '&' and ';'), or nullopt.
std::optional<uint32_t> reference_code(std::string_view body) {
    if (body.size() >= 2 && body[0] == '#') {
        bool hex = body[1] == 'x' || body[1] == 'X';
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8)
            return std::nullopt;
        uint32_t value = 0;
        for (char c : digits) {
            int d = c >= '0' && c <= '9'                    ? c - '0'
                    : hex && is_alpha(c) && lower(c) <= 'f' ? lower(c) - 'a' + 10
                                                            : -1;
            if (d < 0)
                return std::nullopt;
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        return value;
    }
    if (body == "apos") // XML's, which HTML 4 lacks
        return 0x27;
    if (body == "amp") // the one most texts hold, before the search
        return '&';
    auto it = std::lower_bound(
        std::begin(k_named_refs), std::end(k_named_refs), body,
        [](const named_ref &r, std::string_view n) { return std::string_view(r.name) < n; });
    if (it != std::end(k_named_refs) && std::string_view(it->name) == body)
        return it->code;
    return std::nullopt;
}

// Builds the text line by line: blanks collapse, empty lines vanish. The
// line being built is the end of the text, from line_start_ on; the line
// break before it is written with its first byte.
class line_builder {
  public:
    explicit line_builder(size_t expected) { out_.reserve(expected); }
    void blank() { pending_blank_ = out_.size() > line_start_; }
    void put(std::string_view s) {
        if (out_.size() == line_start_) {
            if (s.empty())
                return;
            if (!out_.empty()) {
                out_ += '\n';
                line_start_ = out_.size();
            }
        } else if (pending_blank_) {
            out_ += ' ';
        }
        pending_blank_ = false;
        out_ += s;
    }
    // newline_breaks: a '\n' ends a line (else it is a blank); references:
    // character references are decoded (else '&' is a character).
    void text(std::string_view s, bool newline_breaks, bool references = true);
    void line_break() {
        pending_blank_ = false;
        line_start_ = out_.size();
    }
    std::string finish() { return std::move(out_); }
    void put_code(uint32_t code) {
        unsigned char bytes[4];
        size_t n = encode_utf8(code, bytes);
        put(std::string_view(reinterpret_cast<const char *>(bytes), n));
    }

  private:
    std::string out_;
    size_t line_start_ = 0;
    bool pending_blank_ = false;
};

void line_builder::text(std::string_view s, bool newline_breaks, bool references) {
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            newline_breaks ? line_break() : blank();
            ++i;
        } else if (is_blank(c)) {
            blank();
            ++i;
        } else if (c == '&') {
            size_t semi = references ? s.find(';', i + 1) : std::string_view::npos;
            std::optional<uint32_t> code;
            if (semi != std::string_view::npos && semi - i <= k_max_ref)
                code = reference_code(s.substr(i + 1, semi - i - 1));
            if (!code) {
                put("&");
                ++i;
                continue;
            }
            if (*code != 0) // names no character
                put_code(*code);
            i = semi + 1;
        } else {
            // A run of words with single spaces between them is put at once:
            // the spaces would come back as they are.
            size_t run = i;
            while (run < s.size()) {
                if (!k_run_end[static_cast<unsigned char>(s[run])]) {
                    ++run;
                } else if (s[run] == ' ' && run + 1 < s.size() &&
                           !k_run_end[static_cast<unsigned char>(s[run + 1])]) {
                    run += 2;
                } else {
                    break;
                }
            }
            put(s.substr(i, run - i));
            i = run;
        }
    }
}

// Elements whose start and end both end a line. The names are looked up
// among those of the same length, compared with lengths the compiler knows.
bool breaks_line(std::string_view name) {
    auto any_of = [name](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    switch (name.size()) {
    case 1:
        return name[0] == 'p' || name[0] == 'v';
    case 2:
        return any_of({"br", "dd", "dl", "dt", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "li", "ol",
                       "td", "th", "tr", "ul"});
    case 3:
        return any_of({"div", "pre"});
    case 4:
        return name == "poem";
    case 5:
        return any_of({"table", "title"});
    case 6:
        return name == "stanza";
    case 7:
        return any_of({"address", "section"});
    case 8:
        return name == "subtitle";
    case 10:
        return any_of({"blockquote", "empty-line"});
    case 11:
        return name == "text-author";
    default:
        return false;
    }
}

// A tag's lower-cased local name, held in place. The names looked for are
// short: a longer one reads as "", which is none of them.
class local_name {
  public:
    std::string_view view() const noexcept {
        return size_ <= sizeof text_ ? std::string_view(text_, size_) : std::string_view();
    }
    void clear() noexcept { size_ = 0; }
    void add(char c) noexcept {
        if (size_ < sizeof text_)
            text_[size_] = c;
        ++size_;
    }

  private:
    char text_[16];
    size_t size_ = 0;
};

// The lower-cased local name of the tag at lt ("h:P" gives "p").
local_name tag_name(std::string_view s, size_t lt, bool &closing) {
    size_t i = lt + 1;
    closing = i < s.size() && s[i] == '/';
    if (closing)
        ++i;
    local_name name;
    while (i < s.size() && (is_alpha(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '-' ||
                            s[i] == ':' || s[i] == '_' || s[i] == '.')) {
        if (s[i] == ':')
            name.clear();
        else
            name.add(lower(s[i]));
        ++i;
    }
    return name;
}

// Position after the end tag of a script or style element whose content
// starts at from, or the end of s.
size_t skip_raw_element(std::string_view s, size_t from, std::string_view name) {
    for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 2)) {
        bool closing = false;
        if (tag_name(s, i, closing).view() == name) {
            size_t end = xml_tag_end(s, i);
            return end == std::string_view::npos ? s.size() : end;
        }
    }
    return s.size();
}

// Handles the markup construct at lt; returns the position after it.
size_t markup_at(std::string_view s, size_t lt, line_builder &lines) {
    const bool bang = lt + 1 < s.size() && s[lt + 1] == '!';
    if (bang && s.compare(lt, 4, "<!--") == 0) {
        size_t end = s.find("-->", lt + 4);
        return end == std::string_view::npos ? s.size() : end + 3;
    }
    if (bang && s.compare(lt, 9, "<![CDATA[") == 0) {
        size_t end = s.find("]]>", lt + 9);
        size_t stop = end == std::string_view::npos ? s.size() : end;
        lines.text(s.substr(lt + 9, stop - lt - 9), false);
        return end == std::string_view::npos ? s.size() : end + 3;
    }
    size_t end = xml_tag_end(s, lt);
    if (end == std::string_view::npos)
        return s.size();
    bool closing = false;
    const local_name name = tag_name(s, lt, closing);
    const std::string_view local = name.view();
    bool self_closing = s[end - 2] == '/';
    if (!closing && !self_closing && (local == "script" || local == "style"))
        return skip_raw_element(s, end, local);
    if (breaks_line(local))
        lines.line_break();
    return end;
}

bool starts_markup(std::string_view s, size_t i) {
    if (i + 1 >= s.size())
        return false;
    char c = s[i + 1];
    return is_alpha(c) || c == '/' || c == '!' || c == '?';
}

// The lanes of x whose byte is zero, each as its high bit (exact, unlike the
// borrow trick, so that neighbouring lanes can be compared).
uint64_t zero_lanes(uint64_t x) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & low7) + low7) | x | low7);
}

// True when the eight bytes at p hold no tab, line feed or carriage return
// and no two spaces in a row, and do not start with a space when `space`
// (the byte before them was one); `space` then tells whether the last of
// them is a space.
bool word_collapsed(const char *p, bool &space) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t x;
    std::memcpy(&x, p, 8);
    // No byte up to a space: no white space at all (most codes, dates and
    // identifiers, and many words).
    if (!((x - 0x21 * ones) & ~x & highs)) {
        space = false;
        return true;
    }
    // Tab, line feed and carriage return are the only white space below 0x0E:
    // a word with no byte below it holds none.
    if ((x - 0x0E * ones) & ~x & highs) {
        for (int k = 0; k < 8; ++k)
            if (p[k] == '\t' || p[k] == '\n' || p[k] == '\r')
                return false;
    }
    const uint64_t spaces = zero_lanes(x ^ (' ' * ones));
    if ((spaces & (spaces << 8)) || (space && (spaces & 0x80)))
        return false;
    space = (spaces >> 63) != 0;
    return true;
}

// collapsed_already for a text of eight bytes or more, which neither starts
// nor ends with a space, word by word; the last word overlaps the one before
// it, and its first byte follows byte n - 9. Out of line, so that short
// texts save no registers for it.
[[gnu::noinline]] bool words_collapsed(std::string_view text) {
    bool space = false;
    const size_t n = text.size();
    for (size_t i = 0; i + 8 < n; i += 8)
        if (!word_collapsed(text.data() + i, space))
            return false;
    space = n > 8 && text[n - 9] == ' ';
    return word_collapsed(text.data() + n - 8, space);
}

// collapsed_already for a text of four to seven bytes, which neither starts
// nor ends with a space: its first and last four bytes as one word, in which
// the pair of lanes where the two halves meet is not a pair of the text.
bool short_collapsed(std::string_view text) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint32_t head, tail;
    std::memcpy(&head, text.data(), 4);
    std::memcpy(&tail, text.data() + text.size() - 4, 4);
    const uint64_t x = head | uint64_t{tail} << 32;
    if (!((x - 0x21 * ones) & ~x & highs))
        return true;
    if ((x - 0x0E * ones) & ~x & highs) {
        for (char c : text)
            if (c == '\t' || c == '\n' || c == '\r')
                return false;
    }
    const uint64_t spaces = zero_lanes(x ^ (' ' * ones));
    return !(spaces & (spaces << 8) & ~(uint64_t{0x80} << 32));
}

} // namespace

// True when collapsing would change nothing: no white space but single
// spaces between other characters.
bool collapsed_already(std::string_view text) {
    if (text.empty())
        return true;
    if (text.front() == ' ' || text.back() == ' ')
        return false;
    bool space = false;
    if constexpr (std::endian::native == std::endian::little) {
        if (text.size() >= 8)
            return words_collapsed(text);
        if (text.size() >= 4)
            return short_collapsed(text);
    }
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || (c == ' ' && space))
            return false;
        space = c == ' ';
    }
    return true;
}

std::string collapse_line(std::string_view text) {
    std::string out;
    collapse_into(out, text);
    return out;
}

void collapse_into(std::string &out, std::string_view text) {
    if (collapsed_already(text)) {
        out.assign(text.data(), text.size());
        return;
    }
    out.clear();
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        if (is_xml_space(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
}

bool cut_utf8_over(std::string &text, size_t limit) {
    size_t cut = limit;
    // Back over continuation bytes to the start of the cut character; at most
    // three, so that text which is not UTF-8 is still cut near the limit.
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k)
        --cut;
    text.resize(cut);
    return true;
}

bool holds_tag(std::string_view text) {
    for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        if (i + 1 < text.size() &&
            (is_alpha(text[i + 1]) || text[i + 1] == '/' || text[i + 1] == '!'))
            return true;
    }
    return false;
}

std::string markup_to_text(std::string_view markup) {
    return markup_to_text(markup, holds_tag(markup));
}

std::string markup_to_text(std::string_view markup, bool tagged) {
    // The text is never longer than the markup it comes from.
    line_builder lines(markup.size());
    size_t i = 0;
    while (i < markup.size()) {
        size_t lt = markup.find('<', i);
        while (lt != std::string_view::npos && !starts_markup(markup, lt))
            lt = markup.find('<', lt + 1);
        size_t stop = lt == std::string_view::npos ? markup.size() : lt;
        lines.text(markup.substr(i, stop - i), !tagged);
        if (lt == std::string_view::npos)
            break;
        i = markup_at(markup, lt, lines);
    }
    return lines.finish();
}

std::string plain_to_text(std::string_view text) {
    line_builder lines(text.size());
    lines.text(text, true, false);
    return lines.finish();
}

std::vector<std::string> split_list(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (std::string part = collapse_line(text.substr(start, end - start)); !part.empty())
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

} // namespace quelvant::norm
