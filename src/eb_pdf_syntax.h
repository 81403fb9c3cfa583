// SPDX-License-Identifier: MIT
// PDF syntax for our own reader of the common case: values read from bytes
// on demand. Arrays and dictionaries are kept as their byte spans, found by
// a structural skip (brackets, strings, comments), and only the entries
// looked at are read; a page tree's root with thousands of kids costs one
// pass over its bytes and no value per kid. Anything this reader does not
// take exactly as qpdf would throws pdf_syntax::fallback, and the document
// goes to qpdf instead.
#ifndef QUELVANT_EB_PDF_SYNTAX_H
#define QUELVANT_EB_PDF_SYNTAX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvant::pdf_syntax {

// Leave this document to qpdf.
struct fallback {
    const char *why;
};
[[noreturn]] void give_up(const char *why);

// The bytes ran out before a value ended, inside a window of a larger file:
// read more and try again.
struct short_input {};

// A stream comes back from pdf_objects::resolve only: its dictionary's bytes,
// and the object's number and generation.
enum class kind : uint8_t {
    none,
    null,
    boolean,
    integer,
    real,
    string,
    hex_string,
    name,
    array,
    dict,
    ref,
    stream
};

struct value {
    kind k = kind::none;
    std::string_view raw; // a name with its "/"; a string between its delimiters;
                          // a composite whole; a keyword that is no value
    long long number = 0; // integer, boolean, the object number of a ref
    int gen = 0;          // a ref's generation
    double real = 0;

    bool is(kind what) const { return k == what; }
    bool is_null() const { return k == kind::none || k == kind::null; }
    bool is_number() const { return k == kind::integer || k == kind::real; }
    double numeric() const { return k == kind::integer ? static_cast<double>(number) : real; }
};

// A blank as qpdf's tokenizer takes it: the PDF's six and the vertical tab.
bool is_space(char c);
// One of the characters that end a token: ( ) < > [ ] { } / %.
bool is_delimiter(char c);

// Reads values from s, a window of a document; `complete` says s runs to the
// document's end (running out then is damage, not a short window).
class dict;

class lexer {
  public:
    lexer(std::string_view s, size_t at, bool complete) : s_(s), i_(at), complete_(complete) {}

    // The next value; a keyword or a closing delimiter comes back as kind
    // none with its bytes in raw.
    value next();
    // The same; a dictionary's entries read into out on the way, in the one
    // pass that finds its end.
    value next_dict(dict &out);
    // The next value when it is an integer (no reference looked for); false
    // for anything else.
    bool next_integer(long long &out);
    // Passes blanks and comments.
    void skip_blanks();
    size_t at() const { return i_; }
    void move_to(size_t at) { i_ = at; }
    std::string_view bytes() const { return s_; }
    bool at_end() {
        skip_blanks();
        return i_ >= s_.size();
    }

  private:
    [[noreturn]] void ran_out() const;
    char peek_at(size_t at) const;
    std::string_view regular_run();
    void skip_literal();
    void skip_hex();
    void skip_composite();
    value number_or_ref(std::string_view word);

    std::string_view s_;
    size_t i_;
    bool complete_;
};

// A dictionary's entries, its keys decoded, values as read (composites
// unread). get() gives the last entry of a key, as qpdf does; kind none
// when absent.
class dict {
  public:
    explicit dict(std::string_view raw);
    dict() = default;
    value get(std::string_view key) const;

  private:
    friend class lexer;
    std::vector<std::pair<std::string, value>> entries_;
};

// Up to max items of an array value (raw "[...]"); more_out (when given)
// says there were more.
std::vector<value> array_items(std::string_view raw, size_t max, bool *more_out = nullptr);

// A name's text as qpdf gives it: "/" and the name, #xx escapes decoded.
std::string name_text(const value &v);
// A string value's bytes, escapes undone.
std::string string_bytes(const value &v);
// A string's bytes as text in UTF-8 (UTF-16BE with its mark, else
// PDFDocEncoding); gives up on what only qpdf should decide.
std::string text_utf8(std::string_view bytes);

// An integer token ("+12", "-3", "40"), or false.
bool parse_integer(std::string_view word, long long &out);

} // namespace quelvant::pdf_syntax

#endif
