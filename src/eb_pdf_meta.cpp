// SPDX-License-Identifier: MIT
// A PDF's metadata: the document information dictionary (Title, Author,
// Subject, Keywords, Creator, Producer, CreationDate, ModDate) and the XMP
// packet of the catalog's /Metadata stream, XMP read first so that its
// values win; the page count from the page tree's root, so that the cost
// does not grow with the pages.
#include "eb_pdf.h"
#include "eb_record.h"
#include "eb_record_readers.h"

namespace quelvant {

namespace {

std::string text_of(pdf_doc &doc, QPDFObjectHandle dict, const char *name) {
    QPDFObjectHandle v = doc.key(dict, name);
    return v.isString() ? v.getUTF8Value() : std::string();
}

void read_info(pdf_doc &doc, QPDFObjectHandle info, record::book &b) {
    if (!doc.checked(info).isDictionary())
        return;
    info_fields f;
    f.title = text_of(doc, info, "/Title");
    f.author = text_of(doc, info, "/Author");
    f.subject = text_of(doc, info, "/Subject");
    f.keywords = text_of(doc, info, "/Keywords");
    f.creator = text_of(doc, info, "/Creator");
    f.producer = text_of(doc, info, "/Producer");
    f.created = text_of(doc, info, "/CreationDate");
    f.modified = text_of(doc, info, "/ModDate");
    pdf_info_record(b, f);
}

void read_xmp(pdf_doc &doc, QPDFObjectHandle root, record::book &b) {
    std::string xml;
    QPDFObjectHandle metadata = doc.key(root, "/Metadata");
    if (metadata.isStream() && doc.stream_data(metadata, k_max_pdf_stream, xml))
        xmp_record(b, xml);
}

long page_count(pdf_doc &doc, QPDFObjectHandle root) {
    QPDFObjectHandle count = doc.key(doc.key(root, "/Pages"), "/Count");
    if (!count.isInteger() || count.getIntValue() < 0 || count.getIntValue() > 100000000)
        return 0;
    return static_cast<long>(count.getIntValue());
}

} // namespace

void read_pdf_metadata(pdf_doc &doc, eb_meta *meta, full_record *full) {
    record::book scratch;
    record::book &b = full ? static_cast<record::book &>(*full) : scratch;
    QPDFObjectHandle root = doc.checked(doc.qpdf().getRoot());
    record::pdf_part &p = b.pdf.emplace();
    p.version = b.line("pdf", doc.qpdf().getPDFVersion());
    p.encrypted = doc.qpdf().isEncrypted();
    p.pages = page_count(doc, root);
    read_xmp(doc, root, b);
    read_info(doc, doc.checked(doc.qpdf().getTrailer().getKey("/Info")), b);
    b.finish();
    if (b.title)
        replace_str(meta->title, copy_text(*b.title));
    if (!b.authors.empty())
        replace_str(meta->author, copy_text(b.authors.front()));
    if (!b.languages.empty())
        replace_str(meta->language, copy_text(b.languages.front().tag));
}

} // namespace quelvant
