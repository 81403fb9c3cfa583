// SPDX-License-Identifier: MIT
#include "pdf_gen.h"
#include "gen_common.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ebgen {

namespace {

// Makes PDF documents as byte strings by two routes. In the first, build_pdf fills a qpdf document
// with pages, an image and metadata, and write_out serialises it. In the second, numbered object
// bodies in a raw_pdf go to write_raw_pdf, which records their byte offsets for a cross-reference
// table or stream. Helpers that edit finished bytes replace text at equal length or append at the
// end, so that the offsets of existing objects stay true.
QPDFObjectHandle text_string(const std::string &utf8) {
    return QPDFObjectHandle::newUnicodeString(utf8);
}

// The image bytes are stored as given; nothing here encodes them to match p.image_filter. The
// filter goes through the PDF parser, so the string may hold a name or an array of names.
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
    // An image fills the unit square, so the matrix sets its drawn size: a scale of 0.5 gives 306
    // by 396 points. Without q and Q, a second draw would be scaled by the first matrix as well.
    std::snprintf(cm, sizeof cm, "q %.3f 0 0 %.3f 0 0 cm /Im0 Do Q\n", 612 * p.image_scale,
                  792 * p.image_scale);
    for (int i = 0; !p.image.empty() && i < p.images_drawn; ++i)
        c += cm;
    return c;
}

// A null image leaves /XObject out of the resources, as on the pages after the first. addPage sets
// /Parent.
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
    // The padding is a plain string in the Info dictionary, which gets compressed only as part of
    // an object stream, so info_padding turns those on too.
    w.setObjectStreamMode(p.object_streams || p.info_padding ? qpdf_o_generate : qpdf_o_disable);
    // Either password alone turns on encryption; with just an owner password the file opens
    // without asking. The flags refuse text extraction and general modification.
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
    // These values differ from the XMP packet's, for instance Info Title against XMP Title, so a
    // result shows which of the two was read.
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
    // The new name goes in 8 bytes on, after "/Filter ", and must have the 9 bytes of /Standard,
    // or later objects would move away from their recorded offsets. Otherwise the document comes
    // back unchanged.
    size_t at = pdf.find("/Filter /Standard");
    if (at != std::string::npos && name9.size() == 9)
        pdf.replace(at + 8, 9, name9);
    return pdf;
}

std::string with_broken_startxref(std::string pdf) {
    size_t at = pdf.rfind("startxref");
    if (at == std::string::npos)
        return pdf;
    // Changing one digit in place keeps the file length: 4523 becomes 1523 and 1789 becomes 2789.
    size_t digits = pdf.find_first_of("0123456789", at);
    if (digits != std::string::npos)
        pdf[digits] = pdf[digits] == '1' ? '2' : '1';
    return pdf;
}

namespace {

// The last integer after `key` in pdf, or -1.
long long last_number_after(const std::string &pdf, const std::string &key) {
    size_t at = pdf.rfind(key);
    if (at == std::string::npos)
        return -1;
    // atoll skips the line break after startxref; where no number follows the key it gives 0, not
    // -1.
    return std::atoll(pdf.c_str() + at + key.size());
}

// A classic table entry must be exactly 20 bytes, since readers find entries by multiplication.
// The text takes 18 and the line end 2: CRLF does so alone, while a lone newline needs a space
// before it.
std::string xref_entry(size_t offset, int gen, char type, const std::string &eol) {
    char e[32];
    std::snprintf(e, sizeof e, "%010zu %05d %c", offset, gen, type);
    return e + (eol == "\r\n" ? eol : " " + eol);
}

// A row is 1 + 4 + 2 = 7 bytes, which must agree with /W and /Columns in xref_stream_object. Type
// 0 is a free entry, type 1 gives a byte offset, type 2 an object stream's number and an index in
// it.
void put_row(std::string &rows, int type, uint32_t field2, uint16_t field3) {
    rows += static_cast<char>(type);
    put_be32(rows, field2);
    put_be16(rows, field3);
}

// The rows (of `columns` bytes) under PNG predictors, row r of the type
// types[r % types.size()].
std::string png_predicted(const std::string &rows, size_t columns, const std::string &types) {
    std::string out;
    for (size_t r = 0; r * columns < rows.size(); ++r) {
        // types must not be empty and may hold just the digits 0 to 4, as the digit indexes the
        // five predictors below. The type byte goes in front of its row, so 7 columns become 8
        // bytes.
        int type = types[r % types.size()] - '0';
        out += static_cast<char>(type);
        auto at = [&](size_t row, size_t i) {
            return static_cast<int>(static_cast<unsigned char>(rows[row * columns + i]));
        };
        for (size_t i = 0; i < columns; ++i) {
            // The neighbours come from the original rows, not from the differences already
            // written; those outside the table count as 0.
            int a = i ? at(r, i - 1) : 0, b = r ? at(r - 1, i) : 0,
                c = r && i ? at(r - 1, i - 1) : 0;
            int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // The order is None, Sub, Up, Average, Paeth. For Paeth, a = 10, b = 20 and c = 15
            // give p = 15 with distances 5, 5 and 0, so c is predicted; ties prefer a, then b.
            int predicted[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            // The difference wraps modulo 256: 5 less a prediction of 250 is stored as 11.
            out += static_cast<char>(at(r, i) - predicted[type]);
        }
    }
    return out;
}

std::string xref_stream_object(const raw_pdf &p, const std::vector<size_t> &offsets,
                               size_t xref_at) {
    size_t n = p.objects.size();
    std::string rows;
    // Rows follow the object numbers from 0 without gaps, so no /Index is needed: the free entry,
    // the n objects, then this stream itself. With 4 objects the stream is number 5 and /Size is
    // 6.
    put_row(rows, 0, 0, 0xFFFF);
    for (size_t i = 0; i < n; ++i)
        if (p.objects[i].in_stream)
            put_row(rows, 2, static_cast<uint32_t>(p.objects[i].in_stream),
                    static_cast<uint16_t>(p.objects[i].index));
        else
            put_row(rows, 1, static_cast<uint32_t>(offsets[i]), 0);
    put_row(rows, 1, static_cast<uint32_t>(xref_at), 0);
    std::string entries = "/Type /XRef /Size " + std::to_string(n + 2) + " /W [1 4 2] " + p.trailer;
    if (p.png_rows) {
        // A /Predictor of 10 or more says that each row names its own type in its first byte, so
        // 12 serves for whatever mix png_types asks for.
        entries += " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >>";
        rows = flate(png_predicted(rows, 7, p.png_types));
    }
    return std::to_string(n + 1) + " 0 obj" + p.eol + raw_stream(entries, rows) + p.eol + "endobj" +
           p.eol;
}

} // namespace

// The last /Size becomes the new Info object's number, since the numbers in use lie below it. With
// /Size 12 the object is 12, its subsection header is "12 1" and the new /Size is 13. The title is
// not escaped, so the caller must escape backslashes and unbalanced parentheses.
std::string with_incremental_update(std::string pdf, const std::string &title) {
    long long size = last_number_after(pdf, "/Size ");
    long long old_xref = last_number_after(pdf, "startxref");
    size_t root = pdf.rfind("/Root ");
    if (size < 1 || old_xref < 0 || root == std::string::npos)
        throw std::runtime_error("not a document this generator can update");
    std::string root_ref = pdf.substr(root, pdf.find(" R", root) + 2 - root);
    if (pdf.back() != '\n')
        pdf += '\n';
    size_t info_at = pdf.size();
    pdf += std::to_string(size) + " 0 obj\n<< /Title (" + title + ") >>\nendobj\n";
    size_t xref_at = pdf.size();
    pdf += "xref\n0 1\n" + xref_entry(0, 65535, 'f', "\n") + std::to_string(size) + " 1\n" +
           xref_entry(info_at, 0, 'n', "\n");
    pdf += "trailer\n<< /Size " + std::to_string(size + 1) + " " + root_ref + " /Info " +
           std::to_string(size) + " 0 R /Prev " + std::to_string(old_xref) + " >>\n";
    pdf += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return pdf;
}

// /Length counts the data alone, not the line breaks around it, and entries must not bring a
// /Length of its own.
std::string raw_stream(const std::string &entries, const std::string &data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

std::string flate(const std::string &data) {
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::string out(len, '\0');
    if (compress(reinterpret_cast<Bytef *>(out.data()), &len,
                 reinterpret_cast<const Bytef *>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(len);
    return out;
}

std::string write_raw_pdf(const raw_pdf &p) {
    std::string out = "%PDF-" + p.version + p.eol + "%\xE2\xE3\xCF\xD3" + p.eol;
    // Objects with in_stream set keep offset 0 and are not written. Only the cross-reference
    // stream can say where they are; the classic table would list them as ordinary objects at
    // offset 0, so in_stream calls for xref_stream.
    std::vector<size_t> offsets(p.objects.size(), 0);
    for (size_t i = 0; i < p.objects.size(); ++i) {
        if (p.objects[i].in_stream)
            continue;
        offsets[i] = out.size();
        out +=
            std::to_string(i + 1) + " 0 obj" + p.eol + p.objects[i].body + p.eol + "endobj" + p.eol;
    }
    size_t xref_at = out.size();
    if (p.xref_stream) {
        out += xref_stream_object(p, offsets, xref_at);
    } else {
        out += "xref" + p.eol + "0 " + std::to_string(p.objects.size() + 1) + p.eol +
               xref_entry(0, 65535, 'f', p.eol);
        for (size_t offset : offsets)
            out += xref_entry(offset, 0, 'n', p.eol);
        out += "trailer" + p.eol + "<< /Size " + std::to_string(p.objects.size() + 1) + " " +
               p.trailer + " >>" + p.eol;
    }
    return out + "startxref" + p.eol + std::to_string(xref_at) + p.eol + "%%EOF" + p.eol;
}

// Object 4, the Info dictionary, lies in stream 5, that one in stream 6 and so on; with depth 3
// just stream 7 is written, and the inner ones exist as cross-reference rows. depth must be at
// least 1, or the row for object 4 would not name an object stream.
std::string nested_object_streams_pdf(int depth) {
    raw_pdf p;
    p.xref_stream = true;
    p.trailer = "/Root 1 0 R /Info 4 0 R";
    p.objects = {{"<< /Type /Catalog /Pages 2 0 R >>"},
                 {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                 {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                 {"<< /Title (Deep) >>", 5, 0}};
    for (int i = 0; i < depth; ++i) {
        int number = 5 + i;
        // /First 4 skips the 4 bytes of "4 0 ", the object's number and offset.
        raw_object o{raw_stream("/Type /ObjStm /N 1 /First 4", "4 0 << /Title (Deep) >>")};
        if (i + 1 < depth)
            o.in_stream = number + 1;
        p.objects.push_back(o);
    }
    return write_raw_pdf(p);
}

std::string many_rows_pdf(int fillers, const std::string &png_types) {
    raw_pdf p;
    p.xref_stream = p.png_rows = true;
    p.png_types = png_types;
    for (int i = 0; i < fillers; ++i)
        p.objects.push_back({"<< /Filler " + std::to_string(i) + " >>"});
    // The four pushes below must keep their order to match these numbers: with 300 fillers the
    // catalog is 301 and the Info dictionary 304.
    auto ref = [&](int k) { return std::to_string(fillers + k) + " 0 R"; };
    p.trailer = "/Root " + ref(1) + " /Info " + ref(4);
    p.objects.push_back({"<< /Type /Catalog /Pages " + ref(2) + " >>"});
    p.objects.push_back({"<< /Type /Pages /Kids [" + ref(3) + "] /Count 1 >>"});
    p.objects.push_back({"<< /Type /Page /Parent " + ref(2) + " /MediaBox [0 0 612 792] >>"});
    p.objects.push_back({"<< /Title (Rows) /Author (Far Down) >>"});
    return write_raw_pdf(p);
}

std::string hand_written_pdf(const std::string &eol, bool xref_stream) {
    const std::string xmp =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:language><rdf:Bag><rdf:li>fr</rdf:li></rdf:Bag></dc:language></rdf:Description></rdf:RDF></x:xmpmeta>)";
    raw_pdf p;
    p.eol = eol;
    p.xref_stream = p.png_rows = xref_stream;
    p.trailer = "/Root 1 0 R /Info 10 0 R";
    // Positions in this list are the object numbers, so inserting one breaks the references after
    // it. Page 3 inherits its media box and image from object 2 by way of 4. Its content streams 5
    // and 7 form one drawing: the first sets the matrix, the second draws. Object 8 is the length
    // of stream 5, whose text from q to cm is 22 bytes.
    p.objects = {
        {"<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R >>"},
        {"<</Type/Pages/Kids[4 0 R]/Count 1/MediaBox[0 0 612.0 792.5]" + eol +
         "/Resources<</XObject<</Im#30 6 0 R>>>>>>"},
        {"<< /Type /Page /Parent 4 0 R /Contents [5 0 R 7 0 R] % two streams" + eol + ">>"},
        {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>"},
        {"<< /Length 8 0 R >>\nstream\nq 612 0 0 792.5 0 0 cm\nendstream"},
        {raw_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
                    "/BitsPerComponent 8 /Filter [/FlateDecode /DCTDecode]",
                    flate(tiny_jpeg(3)))},
        {raw_stream("/Filter /FlateDecode", flate("/Im0 Do Q % drawn\n"))},
        {"22"},
        {raw_stream("/Type /Metadata /Subtype /XML /Filter /Fl", flate(xmp))},
        {"<< /Title (Esc\\(a\\)pe\\\\ \\101\\102\\n tab\\t (nested) end)" + eol +
         "/Author <48656C6C6F 20576F726C64> % a comment" + eol +
         "/Subject (caf\xE9 cr\\350me) /Keywords <FEFF00E90020D83DDCD6>" + eol +
         "/Creator (line \\\ncontinued) /Producer <4f6B7>" + eol +
         "/CreationDate (D:20200102030405Z) /ModDate <443A32303231> >>"}};
    return write_raw_pdf(p);
}

std::vector<std::pair<std::string, std::string>> pdf_fixtures() {
    // Each call starts from a fresh sample, so a change to one fixture does not reach the next.
    auto with = [](auto change) {
        pdf_params p = sample_pdf_params();
        change(p);
        return build_pdf(p);
    };
    pdf_params objstm2000 = sample_pdf_params(2000);
    objstm2000.object_streams = true;
    // In png-rows-far-down, 300 fillers give 306 rows, while the type string is 224 long and
    // starts again at row 224. Row 304, the Info dictionary's, thus takes the type at index 80,
    // which is Up.
    return {
        {"sample", sample_pdf()},
        {"info-only", with([](pdf_params &p) { p.xmp.clear(); })},
        {"object-streams", with([](pdf_params &p) { p.object_streams = true; })},
        {"owner-password", with([](pdf_params &p) { p.owner_password = "owner"; })},
        {"user-password", with([](pdf_params &p) { p.user_password = p.owner_password = "u"; })},
        {"other-handler",
         with_security_handler(with([](pdf_params &p) { p.owner_password = "o"; }), "/FOPN_foo")},
        {"xref-rebuilt", with_broken_startxref(sample_pdf())},
        {"small-image", with([](pdf_params &p) { p.image_scale = 0.5; })},
        {"two-images", with([](pdf_params &p) { p.images_drawn = 2; })},
        {"flate-image", with([](pdf_params &p) {
             p.image_filter = "/FlateDecode";
             p.image = std::string(192, 'x');
         })},
        {"jpeg-under-flate", with([](pdf_params &p) {
             p.image_filter = "[/FlateDecode /DCTDecode]";
             // Filters are undone in the listed order, so the compression goes on top of the JPEG
             // bytes.
             p.image = flate(p.image);
         })},
        {"jpeg2000", with([](pdf_params &p) {
             p.image_filter = "/JPXDecode";
             // The length 17 is given because the literal starts with zero bytes, at which a plain
             // C string would end.
             p.image = std::string("\x00\x00\x00\x0cjP  \r\n\x87\n-jp2-", 17);
         })},
        {"jpeg2000-under-flate", with([](pdf_params &p) {
             p.image_filter = "[/Fl /JPXDecode]";
             p.image = flate(std::string("\x00\x00\x00\x0cjP  \r\n\x87\n-jp2-", 17));
         })},
        {"no-image", with([](pdf_params &p) { p.image.clear(); })},
        {"broken-xmp",
         with([](pdf_params &p) { p.xmp = "<x:xmpmeta><rdf:RDF><rdf:Description>"; })},
        {"unicode-info", with([](pdf_params &p) {
             // The literal is split because a hex escape takes in as many hex digits as follow,
             // and the e would join it.
             p.info = {{"/Title", "Stra\xC3\x9F"
                                  "e \xE2\x80\x94 \xF0\x9F\x93\x96"}};
         })},
        {"pages-2000", sample_pdf(2000)},
        {"pages-2000-object-streams", build_pdf(objstm2000)},
        {"incremental-update", with_incremental_update(sample_pdf(), "Updated Title")},
        {"incremental-update-object-streams",
         with_incremental_update(with([](pdf_params &p) { p.object_streams = true; }), "Updated")},
        {"nested-object-streams", nested_object_streams_pdf(6)},
        {"object-stream-bomb", with([](pdf_params &p) { p.info_padding = 100u << 20; })},
        {"hand-written", hand_written_pdf()},
        {"hand-written-crlf", hand_written_pdf("\r\n")},
        {"hand-written-png-rows", hand_written_pdf("\n", true)},
        // Rows under Up, blocks of them broken by each other type.
        {"png-rows-far-down",
         many_rows_pdf(300, std::string(150, '2') + "1" + std::string(70, '2') + "340")},
        {"png-rows-far-down-mixed", many_rows_pdf(300, "01234")},
        {"png-rows-far-down-up", many_rows_pdf(300, "2")},
        {"header-only", "%PDF-1.7\n"},
    };
}

} // namespace ebgen
