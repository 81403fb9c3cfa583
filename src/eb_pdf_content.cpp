// SPDX-License-Identifier: MIT
#include "eb_pdf_content.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quelvant {

namespace {

using matrix = std::array<double, 6>;
constexpr matrix k_identity{1, 0, 0, 1, 0, 0};

// Row-vector product: a point goes through m first, then n, so the order of the arguments matters.
matrix times(const matrix &m, const matrix &n) {
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
// strchr also matches the terminating NUL, so '\0' counts as a delimiter here as well as a blank.
bool is_delimiter(char c) {
    return std::strchr("()<>[]{}/%", c) != nullptr;
}

// A small scanner of content streams: numbers and names as operands, the
// operators q, Q, cm, Do, BI; strings, arrays, dictionaries and comments
// passed over. One pass, linear in the stream.
class content_scanner {
  public:
    explicit content_scanner(std::string_view s) : s_(s) {}
    pdf_drawing run();

  private:
    void skip_string();
    void skip_inline_image();
    std::string_view word();
    void operate(std::string_view op, pdf_drawing &d);

    std::string_view s_;
    size_t i_ = 0;
    // Operands gathered since the last operator; operate() empties both this and name_.
    std::vector<double> numbers_;
    std::string name_;
    matrix ctm_ = k_identity;
    std::vector<matrix> saved_;
};

// Entered with i_ on the opening parenthesis, which takes depth to 1. Nested pairs are counted and
// a backslash hides the character after it, so "(a\)b(c))" is one string. An unclosed string runs
// to the end and so ends the scan.
void content_scanner::skip_string() {
    int depth = 0;
    for (; i_ < s_.size(); ++i_) {
        char c = s_[i_];
        if (c == '\\')
            ++i_;
        else if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0) {
            ++i_;
            return;
        }
    }
}

// Past "ID", the image data, and "EI" between blanks.
void content_scanner::skip_inline_image() {
    size_t at = s_.find("ID", i_);
    // Starting two past "ID" keeps s_[at - 1] in range. Without an "ID" or a closing "EI", the
    // rest of the content is consumed.
    for (at = at == std::string_view::npos ? s_.size() : at + 2; at + 2 <= s_.size(); ++at)
        if (s_.compare(at, 2, "EI") == 0 && is_space(s_[at - 1]) &&
            (at + 2 == s_.size() || is_space(s_[at + 2])))
            break;
    i_ = std::min(s_.size(), at + 2);
}

std::string_view content_scanner::word() {
    size_t start = i_;
    while (i_ < s_.size() && !is_space(s_[i_]) && !is_delimiter(s_[i_]))
        ++i_;
    return s_.substr(start, i_ - start);
}

void content_scanner::operate(std::string_view op, pdf_drawing &d) {
    if (op == "q" && saved_.size() < 256) {
        saved_.push_back(ctm_);
    } else if (op == "Q" && !saved_.empty()) {
        ctm_ = saved_.back();
        saved_.pop_back();
    } else if (op == "cm" && numbers_.size() >= 6) {
        matrix m;
        // Only the last six operands count, since numbers inside skipped arrays are collected too.
        std::copy(numbers_.end() - 6, numbers_.end(), m.begin());
        // The new matrix goes on the left: it applies before whatever transformation is already in
        // force.
        ctm_ = times(m, ctm_);
    } else if (op == "Do" && !name_.empty()) {
        d.images.push_back(name_);
        // An image fills the unit square, so the determinant of the matrix is its area: after "612
        // 0 0 792 0 0 cm" that is 484704. The entry shares its index with the name in images.
        d.areas.push_back(std::fabs(ctm_[0] * ctm_[3] - ctm_[1] * ctm_[2]));
    } else if (op == "BI") {
        d.other_images = true;
        skip_inline_image();
    }
    // Runs for unknown operators too, so that operands of one never reach the next.
    numbers_.clear();
    name_.clear();
}

pdf_drawing content_scanner::run() {
    pdf_drawing d;
    while (i_ < s_.size()) {
        char c = s_[i_];
        if (is_space(c) || c == '[' || c == ']' || c == '{' || c == '}' || c == '<' || c == '>') {
            ++i_;
        } else if (c == '%') {
            while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r')
                ++i_;
        } else if (c == '(') {
            skip_string();
        } else if (c == '/') {
            ++i_;
            // Kept without its slash, which the cover code puts back for the lookup. A later name
            // replaces an earlier one.
            name_ = std::string(word());
        } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            std::string_view w = word();
            numbers_.push_back(std::strtod(std::string(w).c_str(), nullptr));
            if (w.empty())
                ++i_;
        } else {
            std::string_view op = word();
            // A stray ")" yields an empty word; without this step the loop would never advance.
            if (op.empty())
                ++i_;
            else
                operate(op, d);
        }
    }
    return d;
}

} // namespace

pdf_drawing scan_pdf_content(std::string_view content) {
    return content_scanner(content).run();
}

bool pdf_lossless_filter(std::string_view name) {
    return name == "/FlateDecode" || name == "/Fl" || name == "/LZWDecode" ||
           name == "/ASCII85Decode" || name == "/A85" || name == "/ASCIIHexDecode" ||
           name == "/AHx";
}

const char *pdf_stored_image_type(const std::vector<std::string> &names) {
    if (names.empty())
        return nullptr;
    // The last filter is left out, being the image's own encoding. {"/FlateDecode", "/DCTDecode"}
    // gives image/jpeg, while the reverse order gives nullptr because /DCTDecode is not lossless.
    for (size_t i = 0; i + 1 < names.size(); ++i)
        if (!pdf_lossless_filter(names[i]))
            return nullptr;
    if (names.back() == "/DCTDecode" || names.back() == "/DCT")
        return "image/jpeg";
    return names.back() == "/JPXDecode" ? "image/jp2" : nullptr;
}

} // namespace quelvant
