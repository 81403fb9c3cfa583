// SPDX-License-Identifier: MIT
// A PDF's cover, without rendering: page 1 qualifies when its content
// streams draw exactly one image (no inline image, no form), that image
// covers at least half the page's media box, and it is stored as JPEG
// (DCTDecode) or JPEG 2000 (JPXDecode), possibly under lossless filters.
// Its bytes with those lossless filters undone (never the JPEG or JPEG 2000
// itself) are the cover file byte for byte; when they do not decode, the
// cover has no bytes.
#include "eb_internal.h"
#include "eb_pdf.h"
#include "eb_pdf_content.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace quelvant {

namespace {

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

// The image's /Filter names, in order.
std::vector<std::string> filter_names(pdf_doc &doc, QPDFObjectHandle image) {
    QPDFObjectHandle filter = doc.key(image.getDict(), "/Filter");
    std::vector<std::string> names;
    if (filter.isName())
        names.push_back(filter.getName());
    else if (filter.isArray())
        for (int i = 0; i < filter.getArrayNItems() && i < 16; ++i)
            if (QPDFObjectHandle f = doc.checked(filter.getArrayItem(i)); f.isName())
                names.push_back(f.getName());
    return names;
}

// The image file: the stream's data with the filters before its last one
// undone. qpdf decodes a chain whole or not at all, and does not decode
// JPEG or JPEG 2000 at the generalized level: the stored (decrypted) data
// goes into a stream of its own whose filters are the ones before the last.
bool image_file(pdf_doc &doc, QPDFObjectHandle image, std::string &out) {
    std::string stored;
    if (!doc.stored_data(image, EB_MAX_FILE_SIZE, stored))
        return false;
    QPDFObjectHandle filter = doc.key(image.getDict(), "/Filter");
    if (!filter.isArray() || filter.getArrayNItems() < 2) {
        out = std::move(stored);
        return true;
    }
    QPDFObjectHandle parms = doc.key(image.getDict(), "/DecodeParms");
    QPDFObjectHandle layers = QPDFObjectHandle::newArray();
    QPDFObjectHandle layer_parms = QPDFObjectHandle::newArray();
    for (int i = 0; i + 1 < filter.getArrayNItems(); ++i) {
        layers.appendItem(doc.checked(filter.getArrayItem(i)));
        layer_parms.appendItem(parms.isArray() && i < parms.getArrayNItems()
                                   ? doc.checked(parms.getArrayItem(i))
                                   : QPDFObjectHandle::newNull());
    }
    // The layers' stream lives in a document of its own: made in the book's,
    // it would have qpdf look up every object to number it, and warnings of
    // damage in objects the record never reads would mark the book's
    // cross-reference data as rebuilt.
    QPDF scratch;
    scratch.setSuppressWarnings(true);
    scratch.emptyPDF();
    QPDFObjectHandle layered = QPDFObjectHandle::newStream(&scratch);
    layered.replaceStreamData(stored, layers, layer_parms);
    try {
        return doc.decoded_data(layered, EB_MAX_FILE_SIZE, out);
    } catch (const std::runtime_error &) {
        return false; // qpdf throws on data in memory that does not decode
    }
}

} // namespace

void read_pdf_cover(pdf_doc &doc, bool want_cover, pdf_facts &facts) {
    QPDFObjectHandle page = first_page(doc);
    std::string content;
    if (!page.isDictionary() || !page_content(doc, page, content))
        return;
    pdf_drawing d = scan_pdf_content(content);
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
    const char *type = pdf_stored_image_type(filter_names(doc, image));
    if (!type)
        return;
    pdf_cover_facts &cover = facts.cover.emplace();
    cover.ref = "/" + d.images[0];
    cover.media_type = type;
    std::string bytes;
    if (want_cover && image_file(doc, image, bytes))
        cover.bytes = std::move(bytes);
}

} // namespace quelvant
