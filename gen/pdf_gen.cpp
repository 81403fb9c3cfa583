// SPDX-License-Identifier: MIT
#include "pdf_gen.h"
#include "gen_common.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <cstdio>

namespace ebgen {

namespace {

QPDFObjectHandle text_string(const std::string &utf8) {
    return QPDFObjectHandle::newUnicodeString(utf8);
}

QPDFObjectHandle image_stream(QPDF &pdf, const pdf_params &p) {
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, p.image);
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/Filter", QPDFObjectHandle::parse(p.image_filter));
    return image;
}

std::string first_page_content(const pdf_params &p) {
    std::string c = "BT /F1 12 Tf 72 720 Td (Page one) Tj ET\n";
    char cm[128];
    std::snprintf(cm, sizeof cm, "q %.3f 0 0 %.3f 0 0 cm /Im0 Do Q\n", 612 * p.image_scale,
                  792 * p.image_scale);
    for (int i = 0; !p.image.empty() && i < p.images_drawn; ++i)
        c += cm;
    return c;
}

QPDFObjectHandle make_page(QPDF &pdf, const std::string &content, QPDFObjectHandle image) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font",
                         QPDFObjectHandle::parse(
                             "<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"));
    if (!image.isNull()) {
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        resources.replaceKey("/XObject", xobjects);
    }
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    return pdf.makeIndirectObject(page);
}

void add_metadata(QPDF &pdf, const pdf_params &p) {
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    for (const auto &[key, value] : p.info)
        info.replaceKey(key, text_string(value));
    if (p.info_padding)
        info.replaceKey("/Padding", QPDFObjectHandle::newString(std::string(p.info_padding, ' ')));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    if (p.xmp.empty())
        return;
    QPDFObjectHandle xmp = QPDFObjectHandle::newStream(&pdf, p.xmp);
    xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    pdf.getRoot().replaceKey("/Metadata", xmp);
}

std::string write_out(QPDF &pdf, const pdf_params &p) {
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.setStaticID(true);
    w.setObjectStreamMode(p.object_streams || p.info_padding ? qpdf_o_generate : qpdf_o_disable);
    if (!p.user_password.empty() || !p.owner_password.empty())
        w.setR6EncryptionParameters(p.user_password.c_str(), p.owner_password.c_str(), true, false,
                                    true, true, true, false, qpdf_r3p_full, true);
    w.write();
    std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char *>(buf->getBuffer()), buf->getSize());
}

} // namespace

std::string build_pdf(const pdf_params &p) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    QPDFObjectHandle image = p.image.empty() ? QPDFObjectHandle::newNull() : image_stream(pdf, p);
    for (int i = 0; i < p.pages; ++i) {
        std::string content =
            i == 0 ? first_page_content(p)
                   : "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
        pages.addPage(QPDFPageObjectHelper(
                          make_page(pdf, content, i == 0 ? image : QPDFObjectHandle::newNull())),
                      false);
    }
    add_metadata(pdf, p);
    return write_out(pdf, p);
}

pdf_params sample_pdf_params(int pages) {
    pdf_params p;
    p.info = {{"/Title", "Info Title"},
              {"/Author", "Ann Lee; Bo Ray"},
              {"/Subject", "What it is about"},
              {"/Keywords", "sea, ships"},
              {"/Creator", "Writer 7"},
              {"/Producer", "qpdf"},
              {"/CreationDate", "D:20210315123000+01'00'"},
              {"/ModDate", "D:20220102"}};
    p.xmp = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/"
  xmlns:pdf="http://ns.adobe.com/pdf/1.3/" xmlns:calibre="http://calibre-ebook.com/xmp-namespace"
  xmlns:calibreSI="http://calibre-ebook.com/xmp-namespace-series-index"
  xmp:CreateDate="2021-03-15T12:30:00+01:00" pdf:Producer="XMP Producer">
<dc:title><rdf:Alt><rdf:li xml:lang="fr">Le Titre</rdf:li><rdf:li xml:lang="x-default">XMP Title</rdf:li></rdf:Alt></dc:title>
<dc:creator><rdf:Seq><rdf:li>Cy Day</rdf:li><rdf:li>Di Ink</rdf:li></rdf:Seq></dc:creator>
<dc:subject><rdf:Bag><rdf:li>Oceans</rdf:li><rdf:li>Travel</rdf:li></rdf:Bag></dc:subject>
<dc:language><rdf:Bag><rdf:li>en-GB</rdf:li></rdf:Bag></dc:language>
<dc:publisher><rdf:Bag><rdf:li>Wave Press</rdf:li></rdf:Bag></dc:publisher>
<dc:identifier>urn:isbn:9780306406157</dc:identifier>
<xmp:ModifyDate>2023-04-05T06:07:08Z</xmp:ModifyDate>
<calibre:series rdf:parseType="Resource"><rdf:value>Tides</rdf:value><calibreSI:series_index>3</calibreSI:series_index></calibre:series>
</rdf:Description></rdf:RDF></x:xmpmeta>
<?xpacket end="w"?>)";
    p.pages = pages;
    p.image = tiny_jpeg(7);
    return p;
}

std::string sample_pdf(int pages) {
    return build_pdf(sample_pdf_params(pages));
}

std::string with_security_handler(std::string pdf, const std::string &name9) {
    size_t at = pdf.find("/Filter /Standard");
    if (at != std::string::npos && name9.size() == 9)
        pdf.replace(at + 8, 9, name9);
    return pdf;
}

std::string with_broken_startxref(std::string pdf) {
    size_t at = pdf.rfind("startxref");
    if (at == std::string::npos)
        return pdf;
    size_t digits = pdf.find_first_of("0123456789", at);
    if (digits != std::string::npos)
        pdf[digits] = pdf[digits] == '1' ? '2' : '1';
    return pdf;
}

} // namespace ebgen
