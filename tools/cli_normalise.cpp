// SPDX-License-Identifier: MIT
#include "cli_normalise.h"

#include "cli_unicode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace qcli {

namespace {

// Case-folded, decomposed, marks and default-ignorable characters removed;
// nullopt when the text is not UTF-8.
std::optional<std::string> fold_unicode(std::string_view text) {
    utf8proc_uint8_t *out = nullptr;
    // STRIPMARK works only together with COMPOSE or DECOMPOSE. With these options "Café" becomes
    // "cafe", and compatibility forms such as the fi ligature become plain letters.
    auto options =
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD |
                                       UTF8PROC_STRIPMARK | UTF8PROC_IGNORE | UTF8PROC_COMPOSE);
    utf8proc_ssize_t n =
        utf8proc().utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(text.data()),
                                static_cast<utf8proc_ssize_t>(text.size()), &out, options);
    // utf8proc allocates the result with malloc, hence std::free. Ownership is taken before the
    // error checks so that every way out releases it.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    // Lack of memory says nothing about the text. Returning nullopt would send valid UTF-8 to the
    // byte-wise fallback and give the same title a different key.
    if (n == UTF8PROC_ERROR_NOMEM)
        throw std::bad_alloc();
    if (n < 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(n));
}

bool is_word_char(utf8proc_int32_t cp) {
    switch (utf8proc().utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

bool is_separator(utf8proc_int32_t cp) {
    auto c = utf8proc().utf8proc_category(cp);
    return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP ||
           cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f' || cp == '\v';
}

void end_word(std::vector<std::string> &words, std::string &word) {
    if (!word.empty())
        words.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // collected.
    word.clear();
}

// A character that is neither a word character nor a separator is dropped without ending the word:
// "don't" gives "dont" and "sci-fi" gives "scifi".
std::vector<std::string> words_of_utf8(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    const auto *p = reinterpret_cast<const utf8proc_uint8_t *>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc().utf8proc_iterate(p, left, &cp);
        if (n <= 0)
            break; // cannot happen on utf8proc's own output
        if (is_word_char(cp))
            word.append(reinterpret_cast<const char *>(p), static_cast<size_t>(n));
        else if (is_separator(cp))
            end_word(words, word);
        p += n;
        left -= n;
    }
    // The last word usually has no separator after it, so it is closed here.
    end_word(words, word);
    return words;
}

// The fallback for text that is not UTF-8. Only ASCII letters are lowered; bytes from 0x80 up are
// kept unchanged as part of the word, since their encoding is unknown, and ASCII punctuation is
// dropped.
std::vector<std::string> words_of_bytes(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z')
            word += static_cast<char>(u - 'A' + 'a');
        else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u >= 0x80)
            word += c;
        else if (u == ' ' || (u >= '\t' && u <= '\r'))
            end_word(words, word);
    }
    end_word(words, word);
    return words;
}

// Words are joined without blanks, so "Note Book" and "Notebook" end up equal.
std::string joined(const std::vector<std::string> &words, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i)
        out += words[i];
    return out;
}

bool is_english_article(const std::string &w) {
    return w == "a" || w == "an" || w == "the";
}

bool is_leading_article(const std::string &w) {
    static constexpr std::array<std::string_view, 20> articles{
        "le",   "la", "les", "l",   "un", "une", "der", "die", "das", "ein",
        "eine", "el", "los", "las", "il", "lo",  "gli", "de",  "het", "een"};
    return std::find(articles.begin(), articles.end(), w) != articles.end();
}

} // namespace

std::vector<std::string> folded_words(std::string_view text) {
    std::optional<std::string> unicode = fold_unicode(text);
    return unicode ? words_of_utf8(*unicode) : words_of_bytes(text);
}

std::string folded(std::string_view text) {
    return joined(folded_words(text));
}

std::string title_key(std::string_view title) {
    std::vector<std::string> words = folded_words(title);
    // English articles go wherever they stand: "The Lord of the Rings" becomes "lordofrings". A
    // title made up only of them gives an empty key.
    std::erase_if(words, is_english_article);
    // Articles of other languages go only from the front, and only if another word remains: "Die
    // Verwandlung" becomes "verwandlung", but "Les" alone stays "les".
    size_t from = words.size() > 1 && is_leading_article(words[0]) ? 1 : 0;
    return joined(words, from);
}

std::string name_key(std::string_view name) {
    size_t comma = name.find(',');
    // Exactly one comma is taken as surname first, so "Austen, Jane" is flipped and gives
    // "janeausten", as "Jane Austen" does. With more commas the order is unclear and the name is
    // folded as it stands.
    if (comma != std::string_view::npos && name.find(',', comma + 1) == std::string_view::npos) {
        std::string flipped(name.substr(comma + 1));
        flipped += ' ';
        flipped.append(name.substr(0, comma));
        return folded(flipped);
    }
    return folded(name);
}

std::string authors_key(const std::vector<std::string> &names) {
    std::vector<std::string> keys;
    for (const std::string &n : names) {
        std::string k = name_key(n);
        if (!k.empty())
            keys.push_back(std::move(k));
    }
    // Sorting makes the key independent of the order of the names, and it has to precede unique,
    // which removes only neighbouring repeats. Folding drops ';' from the names, so it separates
    // them without ambiguity.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string out;
    for (const std::string &k : keys) {
        if (!out.empty())
            out += ';';
        out += k;
    }
    return out;
}

namespace {

std::string_view without_isbn_prefix(std::string_view text) {
    // Prefixes match only in the spellings listed, and at most one is removed; any other leaves
    // letters behind that make isbn13 return "".
    for (std::string_view prefix : {"urn:isbn:", "isbn:", "ISBN:", "ISBN "}) {
        if (text.starts_with(prefix))
            return text.substr(prefix.size());
    }
    return text;
}

char isbn13_check(std::string_view first12) {
    int sum = 0;
    // Weights alternate 1 and 3 over the first twelve digits. 978030640615 sums to 93, so the
    // check digit is 10 - 3 = 7; the outer % 10 turns a 10 into 0.
    for (size_t i = 0; i < 12; ++i)
        sum += (first12[i] - '0') * (i % 2 ? 3 : 1);
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Expects exactly ten characters. Weights run from 10 down to 1, and X counts as 10 but only in
// last place. 0306406152 sums to 132 = 12 * 11, so it is valid.
bool isbn10_valid(std::string_view d) {
    int sum = 0;
    for (size_t i = 0; i < 10; ++i) {
        int v = d[i] == 'X' ? 10 : d[i] - '0';
        if (d[i] == 'X' && i != 9)
            return false;
        sum += v * static_cast<int>(10 - i);
    }
    return sum % 11 == 0;
}

} // namespace

// Gives thirteen digits, or "" when the text is not a valid ISBN. Hyphens and blanks are skipped;
// any other foreign character rejects the whole text.
std::string isbn13(std::string_view text) {
    std::string d;
    for (char c : without_isbn_prefix(text)) {
        if (c >= '0' && c <= '9')
            d += c;
        else if (c == 'X' || c == 'x')
            d += 'X';
        else if (c != '-' && c != ' ')
            return {};
    }
    // The length and X tests come first because isbn13_check reads twelve characters and takes
    // each as a digit.
    if (d.size() == 13 && d.find('X') == std::string::npos && isbn13_check(d) == d[12])
        return d;
    if (d.size() == 10 && isbn10_valid(d)) {
        // The old check digit is dropped, as the two forms compute it differently: 0306406152
        // becomes 978030640615 and then gets 7.
        std::string out = "978" + d.substr(0, 9);
        return out + isbn13_check(out);
    }
    return {};
}

} // namespace qcli
