// SPDX-License-Identifier: MIT
#include "eb_pdf_syntax.h"
#include "eb_hex.h"
#include "eb_utf8.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelvant::pdf_syntax {

namespace {

// The bytes that change a composite's structure: everything else is passed
// over in the skip's inner loop.
struct structure_table {
    bool special[256] = {};
    constexpr structure_table() {
        for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '%'})
            special[static_cast<unsigned char>(c)] = true;
    }
};
constexpr structure_table k_structure;

// What each byte is to the lexer: a blank, a delimiter, or part of a
// regular token. One look-up per byte in the loops that pass tokens.
enum class char_class : uint8_t { regular, space, delimiter };
struct class_table {
    char_class of[256] = {};
    constexpr class_table() {
        for (char c : {' ', '\n', '\r', '\t', '\f', '\0'})
            of[static_cast<unsigned char>(c)] = char_class::space;
        for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
            of[static_cast<unsigned char>(c)] = char_class::delimiter;
    }
};
constexpr class_table k_classes;

// The first byte at or after i that changes a composite's structure, or
// s.size(). Sixteen bytes at a time where SSE2 is there: a page tree's root
// holds thousands of kids that are nothing but numbers and blanks.
size_t next_special(std::string_view s, size_t i) {
#if defined(__SSE2__)
    const __m128i parens = _mm_set1_epi8(')'), angles = _mm_set1_epi8('>');
    const __m128i opening = _mm_set1_epi8('{'), closing = _mm_set1_epi8('}');
    const __m128i percent = _mm_set1_epi8('%');
    for (; i + 16 <= s.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i));
        __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20)); // [ ] onto { }
        __m128i hit = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), parens);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), angles));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(lower, opening));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(lower, closing));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, percent));
        if (int mask = _mm_movemask_epi8(hit))
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < s.size() && !k_structure.special[static_cast<unsigned char>(s[i])])
        ++i;
    return i;
}

bool parse_real(std::string_view word, double &out) {
    size_t i = word.empty() || (word[0] != '+' && word[0] != '-') ? 0 : 1;
    size_t digits = 0, dots = 0;
    for (size_t j = i; j < word.size(); ++j) {
        if (word[j] == '.')
            ++dots;
        else if (word[j] >= '0' && word[j] <= '9')
            ++digits;
        else
            return false;
    }
    if (digits == 0 || dots != 1 || word.size() > 64)
        return false;
    std::string copy(word);
    out = std::strtod(copy.c_str(), nullptr);
    return true;
}

std::string utf16_text(std::string_view s) {
    if (s.size() % 2 != 0)
        give_up("odd UTF-16 text");
    std::string out;
    out.reserve(s.size());
    auto unit = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(s[at]) << 8 |
                                     static_cast<unsigned char>(s[at + 1]));
    };
    for (size_t i = 0; i < s.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < s.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (u == 0 || (u >= 0xD800 && u < 0xE000)) {
            give_up("unusual UTF-16 text");
        }
        append_utf8(out, u);
    }
    return out;
}

void literal_escape(std::string_view raw, size_t &i, std::string &out) {
    char d = raw[i];
    switch (d) {
    case 'n':
        out += '\n';
        return;
    case 'r':
        out += '\r';
        return;
    case 't':
        out += '\t';
        return;
    case 'b':
        out += '\b';
        return;
    case 'f':
        out += '\f';
        return;
    case '(':
    case ')':
    case '\\':
        out += d;
        return;
    case '\n':
        return; // a line continued
    default:
        break;
    }
    if (d < '0' || d > '7')
        give_up("unusual string escape");
    unsigned code = 0;
    for (int n = 0; n < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7'; ++n, ++i)
        code = code * 8 + static_cast<unsigned>(raw[i] - '0');
    --i;
    out += static_cast<char>(code & 0xFF);
}

std::string literal_bytes(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r')
            give_up("carriage return in a string");
        if (raw[i] != '\\') {
            out += raw[i];
        } else if (++i < raw.size()) {
            literal_escape(raw, i, out);
        }
    }
    return out;
}

std::string hex_bytes(std::string_view raw) {
    std::string out;
    int high = -1;
    for (char c : raw) {
        int v = hex_value(c);
        if (v < 0)
            continue; // blanks: the skip allowed nothing else
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0)
        out += static_cast<char>(high << 4);
    return out;
}

} // namespace

void give_up(const char *why) {
    throw fallback{why};
}

bool is_delimiter(char c) {
    return k_classes.of[static_cast<unsigned char>(c)] == char_class::delimiter;
}

bool is_space(char c) {
    return k_classes.of[static_cast<unsigned char>(c)] == char_class::space;
}

bool parse_integer(std::string_view word, long long &out) {
    size_t i = word.empty() || (word[0] != '+' && word[0] != '-') ? 0 : 1;
    if (i == word.size() || word.size() - i > 18)
        return false;
    long long v = 0;
    for (size_t j = i; j < word.size(); ++j) {
        if (word[j] < '0' || word[j] > '9')
            return false;
        v = v * 10 + (word[j] - '0');
    }
    out = word[0] == '-' ? -v : v;
    return true;
}

void lexer::ran_out() const {
    if (complete_)
        give_up("the document ends inside a value");
    throw short_input{};
}

char lexer::peek_at(size_t at) const {
    if (at >= s_.size())
        ran_out();
    return s_[at];
}

void lexer::skip_blanks() {
    while (i_ < s_.size()) {
        if (is_space(s_[i_])) {
            ++i_;
        } else if (s_[i_] == '%') {
            while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r')
                ++i_;
            if (i_ >= s_.size() && !complete_)
                ran_out();
        } else {
            return;
        }
    }
}

std::string_view lexer::regular_run() {
    size_t start = i_;
    while (i_ < s_.size() &&
           k_classes.of[static_cast<unsigned char>(s_[i_])] == char_class::regular)
        ++i_;
    if (i_ >= s_.size() && !complete_)
        ran_out();
    return s_.substr(start, i_ - start);
}

void lexer::skip_literal() {
    int depth = 0;
    for (; i_ < s_.size(); ++i_) {
        char c = s_[i_];
        if (c == '\\') {
            ++i_;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            ++i_;
            return;
        }
    }
    ran_out();
}

void lexer::skip_hex() {
    for (++i_; i_ < s_.size(); ++i_) {
        char c = s_[i_];
        if (c == '>') {
            ++i_;
            return;
        }
        if (hex_value(c) < 0 && !is_space(c))
            give_up("unusual hex string");
    }
    ran_out();
}

// Past the array or dictionary at i_, its brackets matched.
void lexer::skip_composite() {
    char closers[64];
    size_t depth = 0;
    for (;;) {
        i_ = next_special(s_, i_);
        char c = peek_at(i_);
        if (c == '(') {
            skip_literal();
        } else if (c == '%') {
            skip_blanks();
        } else if (c == '[' || (c == '<' && peek_at(i_ + 1) == '<')) {
            if (depth == sizeof closers)
                give_up("nested too deep");
            closers[depth++] = c == '[' ? ']' : '>';
            i_ += c == '[' ? 1 : 2;
        } else if (c == '<') {
            skip_hex();
        } else if ((c == ']' || (c == '>' && peek_at(i_ + 1) == '>')) && depth > 0 &&
                   closers[depth - 1] == c) {
            i_ += c == ']' ? 1 : 2;
            if (--depth == 0)
                return;
        } else {
            give_up("unbalanced composite");
        }
    }
}

value lexer::number_or_ref(std::string_view word) {
    value v;
    v.raw = word;
    if (parse_integer(word, v.number)) {
        v.k = kind::integer;
        size_t back = i_;
        skip_blanks();
        long long gen = 0;
        if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && parse_integer(regular_run(), gen)) {
            skip_blanks();
            if (i_ < s_.size() && s_[i_] == 'R' && regular_run() == "R" && v.number > 0 &&
                gen >= 0 && gen <= 65535) {
                v.k = kind::ref;
                v.gen = static_cast<int>(gen);
                v.raw = s_.substr(word.data() - s_.data(), i_ - (word.data() - s_.data()));
                return v;
            }
        }
        i_ = back;
    } else if (parse_real(word, v.real)) {
        v.k = kind::real;
    } else if (word == "true" || word == "false") {
        v.k = kind::boolean;
        v.number = word == "true";
    } else if (word == "null") {
        v.k = kind::null;
    }
    return v;
}

value lexer::next() {
    skip_blanks();
    char c = peek_at(i_);
    size_t start = i_;
    value v;
    if (c == '/') {
        ++i_;
        regular_run();
        v.k = kind::name;
    } else if (c == '(') {
        skip_literal();
        v.k = kind::string;
        v.raw = s_.substr(start + 1, i_ - start - 2);
        return v;
    } else if (c == '<' && peek_at(i_ + 1) != '<') {
        skip_hex();
        v.k = kind::hex_string;
        v.raw = s_.substr(start + 1, i_ - start - 2);
        return v;
    } else if (c == '<' || c == '[') {
        skip_composite();
        v.k = c == '[' ? kind::array : kind::dict;
    } else if (is_delimiter(c)) {
        i_ += c == '>' && i_ + 1 < s_.size() && s_[i_ + 1] == '>' ? 2 : 1;
    } else {
        return number_or_ref(regular_run());
    }
    v.raw = s_.substr(start, i_ - start);
    return v;
}

bool lexer::next_integer(long long &out) {
    skip_blanks();
    if (i_ >= s_.size() || is_delimiter(s_[i_]))
        return false;
    return parse_integer(regular_run(), out);
}

value lexer::next_dict(dict &out) {
    skip_blanks();
    size_t start = i_;
    if (peek_at(i_) != '<' || peek_at(i_ + 1) != '<')
        return next();
    for (i_ += 2;;) {
        skip_blanks();
        if (peek_at(i_) == '>') {
            if (peek_at(i_ + 1) != '>')
                give_up("dictionary end");
            i_ += 2;
            value v;
            v.k = kind::dict;
            v.raw = s_.substr(start, i_ - start);
            return v;
        }
        value key = next();
        if (!key.is(kind::name))
            give_up("dictionary key");
        value v = next();
        if (v.is(kind::none))
            give_up("dictionary value");
        out.entries_.emplace_back(name_text(key), v);
    }
}

dict::dict(std::string_view raw) {
    lexer lx(raw, 0, true);
    lx.next_dict(*this);
}

value dict::get(std::string_view key) const {
    for (size_t i = entries_.size(); i-- > 0;)
        if (entries_[i].first == key)
            return entries_[i].second;
    return {};
}

std::vector<value> array_items(std::string_view raw, size_t max, bool *more_out) {
    std::vector<value> items;
    lexer lx(raw, 1, true);
    for (;;) {
        lx.skip_blanks();
        if (raw.size() - lx.at() <= 1)
            break; // the closing "]"
        if (items.size() == max) {
            if (more_out)
                *more_out = true;
            return items;
        }
        value v = lx.next();
        if (v.is(kind::none))
            give_up("array item");
        items.push_back(v);
    }
    if (more_out)
        *more_out = false;
    return items;
}

std::string name_text(const value &v) {
    std::string out;
    out.reserve(v.raw.size());
    for (size_t i = 0; i < v.raw.size(); ++i) {
        if (v.raw[i] != '#') {
            out += v.raw[i];
            continue;
        }
        int hi = i + 2 < v.raw.size() ? hex_value(v.raw[i + 1]) : -1;
        int lo = hi >= 0 ? hex_value(v.raw[i + 2]) : -1;
        if (lo < 0 || (hi == 0 && lo == 0))
            give_up("unusual name escape");
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

std::string string_bytes(const value &v) {
    return v.is(kind::string) ? literal_bytes(v.raw) : hex_bytes(v.raw);
}

std::string text_utf8(std::string_view s) {
    auto starts = [&](const char *mark, size_t n) {
        return s.size() >= n && s.compare(0, n, mark, n) == 0;
    };
    if (starts("\xFE\xFF", 2))
        return utf16_text(s.substr(2));
    if (starts("\xFF\xFE", 2) || starts("\xEF\xBB\xBF", 3))
        give_up("unusual text mark");
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r')
            out += c;
        else if (b >= 0xA1 && b != 0xAD)
            append_utf8(out, b); // PDFDocEncoding is Latin-1 there
        else
            give_up("unusual PDFDocEncoding byte");
    }
    return out;
}

} // namespace quelvant::pdf_syntax
