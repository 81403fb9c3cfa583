// SPDX-License-Identifier: MIT
// A PDF's cover, without rendering: page 1 qualifies when its content
// streams draw exactly one image (no inline image, no form), that image
// covers at least half the page's media box, and it is stored as JPEG
// (DCTDecode) or JPEG 2000 (JPXDecode), possibly under lossless filters. Its
// bytes, those filters undone, are the cover file byte for byte.
#include "eb_pdf.h"
#include "eb_record.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace quelvant {

namespace {

using matrix = std::array<double, 6>;
constexpr matrix k_identity{1, 0, 0, 1, 0, 0};

matrix times(const matrix &m, const matrix &n) {
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// What page 1's content does with images.
struct drawing {
    std::vector<std::string> images; // XObject names drawn, in order
    std::vector<double> areas;       // the area each covers
    bool other_images = false;       // an inline image or a form was drawn
};

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool is_delimiter(char c) {
    return std::strchr("()<>[]{}/%", c) != nullptr;
}

// A small scanner of content streams: numbers and names as operands, the
// operators q, Q, cm, Do, BI; strings, arrays, dictionaries and comments
// passed over. One pass, linear in the stream.
class content_scanner {
  public:
    explicit content_scanner(std::string_view s) : s_(s) {}
    drawing run();

  private:
    void skip_string();
    void skip_inline_image();
    std::string_view word();
    void operate(std::string_view op, drawing &d);

    std::string_view s_;
    size_t i_ = 0;
    std::vector<double> numbers_;
    std::string name_;
    matrix ctm_ = k_identity;
    std::vector<matrix> saved_;
};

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

void content_scanner::operate(std::string_view op, drawing &d) {
    if (op == "q" && saved_.size() < 256) {
        saved_.push_back(ctm_);
    } else if (op == "Q" && !saved_.empty()) {
        ctm_ = saved_.back();
        saved_.pop_back();
    } else if (op == "cm" && numbers_.size() >= 6) {
        matrix m;
        std::copy(numbers_.end() - 6, numbers_.end(), m.begin());
        ctm_ = times(m, ctm_);
    } else if (op == "Do" && !name_.empty()) {
        d.images.push_back(name_);
        d.areas.push_back(std::fabs(ctm_[0] * ctm_[3] - ctm_[1] * ctm_[2]));
    } else if (op == "BI") {
        d.other_images = true;
        skip_inline_image();
    }
    numbers_.clear();
    name_.clear();
}

drawing content_scanner::run() {
    drawing d;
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
            name_ = std::string(word());
        } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            std::string_view w = word();
            numbers_.push_back(std::strtod(std::string(w).c_str(), nullptr));
            if (w.empty())
                ++i_;
        } else {
            std::string_view op = word();
            if (op.empty())
                ++i_;
            else
                operate(op, d);
        }
    }
    return d;
}

// An inheritable page attribute: the page's own, else its ancestors'.
QPDFObjectHandle inherited(pdf_doc &doc, QPDFObjectHandle page, const char *key) {
    for (int depth = 0; depth < k_max_page_depth && page.isDictionary(); ++depth) {
        QPDFObjectHandle v = doc.key(page, key);
        if (!v.isNull())
            return v;
        page = doc.key(page, "/Parent");
    }
    return QPDFObjectHandle::newNull();
}

QPDFObjectHandle first_page(pdf_doc &doc) {
    QPDFObjectHandle node = doc.key(doc.checked(doc.qpdf().getRoot()), "/Pages");
    for (int depth = 0; depth < k_max_page_depth && node.isDictionary(); ++depth) {
        QPDFObjectHandle kids = doc.key(node, "/Kids");
        if (!kids.isArray())
            return node;
        if (kids.getArrayNItems() == 0)
            return QPDFObjectHandle::newNull();
        node = doc.checked(kids.getArrayItem(0));
    }
    return QPDFObjectHandle::newNull();
}

double box_area(pdf_doc &doc, QPDFObjectHandle box) {
    if (!box.isArray() || box.getArrayNItems() != 4)
        return 0;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle n = doc.checked(box.getArrayItem(i));
        if (!n.isNumber())
            return 0;
        v[i] = n.getNumericValue();
    }
    return std::fabs((v[2] - v[0]) * (v[3] - v[1]));
}

bool page_content(pdf_doc &doc, QPDFObjectHandle page, std::string &out) {
    QPDFObjectHandle contents = doc.key(page, "/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isArray())
        for (int i = 0; i < contents.getArrayNItems() && i < 1024; ++i)
            streams.push_back(doc.checked(contents.getArrayItem(i)));
    else
        streams.push_back(contents);
    for (QPDFObjectHandle &s : streams) {
        std::string part;
        if (!doc.stream_data(s, k_max_pdf_stream - out.size(), part))
            return false;
        out += part;
        out += '\n';
    }
    return true;
}

// The media type of an image stored as JPEG or JPEG 2000 under lossless
// filters only, or nullptr.
const char *stored_type(pdf_doc &doc, QPDFObjectHandle image) {
    QPDFObjectHandle filter = doc.key(image.getDict(), "/Filter");
    std::vector<std::string> names;
    if (filter.isName())
        names.push_back(filter.getName());
    else if (filter.isArray())
        for (int i = 0; i < filter.getArrayNItems() && i < 16; ++i)
            if (QPDFObjectHandle f = doc.checked(filter.getArrayItem(i)); f.isName())
                names.push_back(f.getName());
    if (names.empty())
        return nullptr;
    for (size_t i = 0; i + 1 < names.size(); ++i)
        if (names[i] != "/FlateDecode" && names[i] != "/Fl" && names[i] != "/LZWDecode" &&
            names[i] != "/ASCII85Decode" && names[i] != "/A85" && names[i] != "/ASCIIHexDecode" &&
            names[i] != "/AHx")
            return nullptr;
    if (names.back() == "/DCTDecode" || names.back() == "/DCT")
        return "image/jpeg";
    return names.back() == "/JPXDecode" ? "image/jp2" : nullptr;
}

} // namespace

void read_pdf_cover(pdf_doc &doc, eb_meta *meta, int want_cover, full_record *full) {
    QPDFObjectHandle page = first_page(doc);
    std::string content;
    if (!page.isDictionary() || !page_content(doc, page, content))
        return;
    drawing d = content_scanner(content).run();
    if (d.other_images || d.images.size() != 1)
        return;
    double page_area = box_area(doc, inherited(doc, page, "/MediaBox"));
    if (page_area <= 0 || d.areas[0] < 0.5 * page_area)
        return;
    QPDFObjectHandle xobjects = doc.key(inherited(doc, page, "/Resources"), "/XObject");
    QPDFObjectHandle image = doc.key(xobjects, ("/" + d.images[0]).c_str());
    if (!image.isStream() || doc.key(image.getDict(), "/Subtype").isName() == false ||
        doc.key(image.getDict(), "/Subtype").getName() != "/Image")
        return;
    const char *type = stored_type(doc, image);
    if (!type)
        return;
    meta->has_cover = 1;
    if (full) {
        full->cover_info.source = "pdf-page-1-image";
        full->cover_info.ref = "/" + d.images[0];
        full->cover_info.media_type = type;
    }
    std::string bytes;
    if (want_cover && doc.stream_data(image, EB_MAX_FILE_SIZE, bytes) && !bytes.empty()) {
        c_str copy = copy_text(bytes);
        std::free(meta->cover_data);
        meta->cover_data = reinterpret_cast<unsigned char *>(copy.release());
        meta->cover_len = bytes.size();
        copy_cut(meta->cover_mime, sizeof meta->cover_mime, type);
    }
}

} // namespace quelvant
