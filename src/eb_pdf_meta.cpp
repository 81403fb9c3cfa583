// SPDX-License-Identifier: MIT
// A PDF's metadata: the document information dictionary (Title, Author,
// Subject, Keywords, Creator, Producer, CreationDate, ModDate) and the XMP
// packet of the catalog's /Metadata stream, XMP read first so that its
// values win; the page count from the page tree's root, so that the cost
// does not grow with the pages.
#include "eb_pdf.h"

namespace quelvant {

namespace {

std::string text_of(pdf_doc &doc, QPDFObjectHandle dict, const char *name) {
    QPDFObjectHandle v = doc.key(dict, name);
    return v.isString() ? v.getUTF8Value() : std::string();
}

void read_info(pdf_doc &doc, QPDFObjectHandle info, pdf_facts &facts) {
    if (!doc.checked(info).isDictionary())
        return;
    info_fields &f = facts.info.emplace();
    f.title = text_of(doc, info, "/Title");
    f.author = text_of(doc, info, "/Author");
    f.subject = text_of(doc, info, "/Subject");
    f.keywords = text_of(doc, info, "/Keywords");
    f.creator = text_of(doc, info, "/Creator");
    f.producer = text_of(doc, info, "/Producer");
    f.created = text_of(doc, info, "/CreationDate");
    f.modified = text_of(doc, info, "/ModDate");
}

void read_xmp(pdf_doc &doc, QPDFObjectHandle root, pdf_facts &facts) {
    std::string xml;
    QPDFObjectHandle metadata = doc.key(root, "/Metadata");
    if (metadata.isStream() && doc.stream_data(metadata, k_max_pdf_stream, xml))
        facts.xmp = std::move(xml);
}

long page_count(pdf_doc &doc, QPDFObjectHandle root) {
    QPDFObjectHandle count = doc.key(doc.key(root, "/Pages"), "/Count");
    if (!count.isInteger() || count.getIntValue() < 0 || count.getIntValue() > k_max_pdf_pages)
        return 0;
    return static_cast<long>(count.getIntValue());
}

} // namespace

void read_pdf_metadata(pdf_doc &doc, pdf_facts &facts) {
    QPDFObjectHandle root = doc.checked(doc.qpdf().getRoot());
    facts.version = doc.qpdf().getPDFVersion();
    facts.encrypted = doc.qpdf().isEncrypted();
    facts.pages = page_count(doc, root);
    read_xmp(doc, root, facts);
    read_info(doc, doc.checked(doc.qpdf().getTrailer().getKey("/Info")), facts);
}

} // namespace quelvant
