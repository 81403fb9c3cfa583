// SPDX-License-Identifier: MIT
#include "epub_gen.h"

#include "gen_common.h"

#include <cstdio>

namespace ebgen {

namespace {

// Builds whole EPUB 2 or EPUB 3 archives in memory from one epub_params value. items_of lists the
// manifest items with their bytes, all_items may add padding pictures to that list, opf_for writes
// the package document from it, and members_with turns everything into ZIP members in archive
// order. The package document and the members must come from the same list, or the manifest would
// name entries that the archive lacks. Ids and paths such as ch1 or fonts/serif.otf are spelled
// out in several functions and have to agree.
constexpr size_t k_plate_max = size_t{512} << 10;

// A deterministic stream of numbers (xorshift32) for texts and image bodies.
struct prng {
    uint32_t s;
    // Xorshift maps zero to zero forever, so a zero seed is replaced by a nonzero constant. From a
    // nonzero state it never reaches zero.
    explicit prng(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// Words must start with a lower-case ASCII letter, since paragraph capitalises by arithmetic, and
// must hold no markup characters, since the text is not escaped.
const char *const k_words[] = {
    "the",    "lantern", "river",   "quiet",  "harbour", "clock",  "of",     "and",
    "a",      "winter",  "letters", "under",  "brass",   "garden", "night",  "she",
    "he",     "walked",  "toward",  "house",  "old",     "never",  "window", "rain",
    "across", "morning", "between", "silver", "road",    "spoke",  "little", "glass",
    "in",     "was",     "door",    "light",  "long",    "bridge", "map",    "lost"};

// Draws one number from r for each word, so the text depends on how far the caller has already
// advanced the stream. A count of zero gives a lone full stop.
std::string paragraph(prng &r, int words) {
    std::string p;
    for (int i = 0; i < words; ++i) {
        const char *w = k_words[r.next() % (sizeof k_words / sizeof k_words[0])];
        if (i == 0) {
            p.push_back(static_cast<char>(w[0] - 'a' + 'A'));
            p += w + 1;
        } else {
            p.push_back(' ');
            p += w;
        }
    }
    p += ".";
    return p;
}

std::string chapter_xhtml(int number, uint32_t seed) {
    // The chapter number is part of the seed, so chapters of one book differ: seed 2 and chapter 1
    // give 15839, chapter 2 gives 15840.
    prng r(seed * 7919u + static_cast<uint32_t>(number));
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE html>\n"
                    "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                    "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
                    "<head><title>Chapter " +
                    std::to_string(number) +
                    "</title><link rel=\"stylesheet\" type=\"text/css\" "
                    "href=\"../styles/book.css\"/></head>\n<body>\n<h1>Chapter " +
                    std::to_string(number) + "</h1>\n";
    // The word count, 40 to 99, is drawn before the paragraph's own words because an argument is
    // evaluated before the call.
    for (int i = 0; i < 24; ++i)
        x += "<p>" + paragraph(r, 40 + static_cast<int>(r.next() % 60)) + "</p>\n";
    x += "</body>\n</html>\n";
    return x;
}

// A picture-shaped body of n bytes that does not compress, as real JPEG
// data does not.
std::string plate_jpeg(size_t n, uint32_t seed) {
    std::string s = tiny_jpeg(seed);
    // Drops the end marker so that the noise goes inside the picture; the marker is put back after
    // it.
    s.resize(s.size() - 2);
    prng r(seed * 2654435761u + 1);
    // Leaves room for the two marker bytes, so the result has exactly n bytes. If n is below the
    // 322 bytes of tiny_jpeg, nothing is added and the result has 322.
    while (s.size() + 2 < n)
        s.push_back(static_cast<char>(r.next() >> 24));
    s.append("\xFF\xD9", 2);
    return s;
}

// Keeps the trailing slash, so the result can be joined directly: OEBPS/content.opf gives OEBPS/,
// and a bare file name gives an empty string.
std::string dir_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// The member name that an href names from the package document's folder:
// "." and ".." resolved, a leading '/' meaning the archive's root.
std::string member_name(std::string_view opf_path, std::string_view href) {
    std::string joined = href.substr(0, 1) == "/" ? std::string(href.substr(1))
                                                  : dir_of(opf_path) + std::string(href);
    std::vector<std::string> kept;
    size_t at = 0;
    // The last segment has no slash after it, so it ends at joined.size(); stepping one past that
    // stops the loop.
    while (at <= joined.size()) {
        size_t slash = joined.find('/', at);
        if (slash == std::string::npos)
            slash = joined.size();
        std::string seg = joined.substr(at, slash - at);
        if (seg == "..") {
            // A ".." at the root is dropped, so the name cannot climb out of the archive.
            if (!kept.empty())
                kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(seg);
        }
        at = slash + 1;
    }
    std::string name;
    for (const auto &seg : kept)
        name += (name.empty() ? "" : "/") + seg;
    return name;
}

// The fixed digits 4 and a mark version 4 and the RFC variant. The text has 36 characters, which
// fits the buffer with its terminator. Callers rely on equal seeds giving equal ids, as the
// package document and the NCX must name the same book.
std::string uuid_for(uint32_t seed) {
    prng r(seed + 17);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%08x%04x", r.next(), r.next() & 0xFFFF,
                  r.next() & 0xFFF, r.next() & 0xFFF, r.next(), r.next() & 0xFFFF);
    return buf;
}

// Writes one EncryptedData element for each target. Targets are full member names from the
// archive's root, not hrefs relative to the package document. Only this description is produced:
// the bytes of the named members are not changed anywhere here.
std::string encryption_xml(const epub_params &book, const std::vector<std::string> &targets) {
    // The prefix enc gives "enc:" and a matching xmlns:enc declaration. An empty prefix gives bare
    // names and a default namespace, and the two strings must change together.
    const std::string p = book.encryption_prefix.empty() ? "" : book.encryption_prefix + ":";
    const std::string ns_decl =
        book.encryption_prefix.empty()
            ? " xmlns=\"http://www.w3.org/2001/04/xmlenc#\""
            : " xmlns:" + book.encryption_prefix + "=\"http://www.w3.org/2001/04/xmlenc#\"";
    std::string algorithm;
    switch (book.encryption) {
    case epub_encryption::font_idpf:
        algorithm = "http://www.idpf.org/2008/embedding";
        break;
    case epub_encryption::font_adobe:
        algorithm = "http://ns.adobe.com/pdf/enc#RC";
        break;
    // Reached for drm: members_with does not call this function when the encryption is none.
    default:
        algorithm = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";
        break;
    }
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n";
    for (const auto &t : targets) {
        x.append("  <").append(p).append("EncryptedData").append(ns_decl).append(">\n");
        x.append("    <").append(p).append("EncryptionMethod Algorithm=\"");
        x.append(algorithm).append("\"/>\n");
        if (book.encryption == epub_encryption::drm)
            x.append("    <KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                     "<resource xmlns=\"http://ns.adobe.com/adept\">urn:uuid:")
                .append(uuid_for(book.seed + 1))
                .append("</resource></KeyInfo>\n");
        x.append("    <").append(p).append("CipherData><").append(p);
        x.append("CipherReference URI=\"").append(xml_escape(t)).append("\"/></");
        x.append(p).append("CipherData>\n");
        x.append("  </").append(p).append("EncryptedData>\n");
    }
    x += "</encryption>\n";
    return x;
}

std::string rights_xml(uint32_t seed) {
    return "<?xml version=\"1.0\"?>\n<adept:rights xmlns:adept=\"http://ns.adobe.com/adept\">"
           "<adept:licenseToken><adept:resource>urn:uuid:" +
           uuid_for(seed + 1) +
           "</adept:resource><adept:encryptedKey>TWFkZSB1cCBieSB0aGUgZ2VuZXJhdG9y"
           "</adept:encryptedKey></adept:licenseToken></adept:rights>\n";
}

std::string css() {
    return "body { margin: 0 5%; font-family: serif; }\n"
           "h1 { text-align: center; margin: 2em 0 1em; }\n"
           "p { text-indent: 1.2em; margin: 0; }\n";
}

// The paths are relative to toc.ncx, which lies beside the package document, so they equal the
// chapter hrefs in items_of. The uid repeats the generated identifier of the package document.
// Depth is 1 because the navPoints are not nested.
std::string ncx(const epub_params &book) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                    "<head><meta name=\"dtb:uid\" content=\"urn:uuid:" +
                    uuid_for(book.seed) +
                    "\"/><meta name=\"dtb:depth\" content=\"1\"/></head>\n"
                    "<docTitle><text>" +
                    xml_escape(book.title) + "</text></docTitle>\n<navMap>\n";
    for (int i = 1; i <= book.chapters; ++i)
        x += "<navPoint id=\"np" + std::to_string(i) + "\" playOrder=\"" + std::to_string(i) +
             "\"><navLabel><text>Chapter " + std::to_string(i) +
             "</text></navLabel><content src=\"text/ch" + std::to_string(i) +
             ".xhtml\"/></navPoint>\n";
    x += "</navMap>\n</ncx>\n";
    return x;
}

std::string nav(const epub_params &book) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
                    "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                    "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n<head><title>" +
                    xml_escape(book.title) +
                    "</title></head>\n<body>\n<nav epub:type=\"toc\" id=\"toc\"><ol>\n";
    for (int i = 1; i <= book.chapters; ++i)
        x += "<li><a href=\"text/ch" + std::to_string(i) + ".xhtml\">Chapter " + std::to_string(i) +
             "</a></li>\n";
    x += "</ol></nav>\n</body>\n</html>\n";
    return x;
}

std::string font_bytes(uint32_t seed) {
    // Twelve bytes, zeros included, begin with the OpenType signature; the rest up to 4096 bytes
    // is noise, not usable font tables.
    std::string s("OTTO\x00\x0A\x00\x80\x00\x03\x00\x20", 12);
    prng r(seed + 99);
    while (s.size() < 4096)
        s.push_back(static_cast<char>(r.next() >> 24));
    return s;
}

// The items that padding adds to reach book.target_size, sized against the
// archive built without them.
std::vector<epub_item> plates_for(const epub_params &book, size_t unpadded) {
    std::vector<epub_item> plates;
    // Must come before the subtraction, which is unsigned and would wrap for an archive already
    // large enough.
    if (book.target_size <= unpadded)
        return plates;
    size_t missing = book.target_size - unpadded;
    // Each plate costs its headers and its manifest line besides its body.
    constexpr size_t k_overhead = 200;
    // Stops once 800 bytes or fewer are missing. Above that, n is over 600, so plate_jpeg can
    // return exactly n bytes and the subtraction below cannot wrap. With 980000 missing, the first
    // plate takes 524288 bytes, 455512 remain, and the second takes 455312, leaving nothing.
    for (int i = 1; missing > 4 * k_overhead; ++i) {
        size_t n = missing - k_overhead > k_plate_max ? k_plate_max : missing - k_overhead;
        epub_item it;
        it.id = "plate" + std::to_string(i);
        it.href = "images/plate" + std::to_string(i) + ".jpg";
        it.media_type = "image/jpeg";
        it.data = plate_jpeg(n, book.seed * 131u + static_cast<uint32_t>(i));
        // Stored, so that the plate adds its full size to the archive.
        it.deflate = false;
        plates.push_back(std::move(it));
        missing -= n + k_overhead;
    }
    return plates;
}

// Id and href are escaped, but the media type and properties are written as given, so extras must
// supply these two ready for an attribute.
std::string manifest_line(const epub_item &it) {
    std::string x = "    <item id=\"" + xml_escape(it.id) + "\" href=\"" + xml_escape(it.href) +
                    "\" media-type=\"" + it.media_type + "\"";
    if (!it.properties.empty())
        x += " properties=\"" + it.properties + "\"";
    return x + "/>\n";
}

// The order here is the order of both the manifest and the archive. Ids are referred to elsewhere:
// the spine names ncx and the ch ids, and the EPUB 2 cover meta names cover-image.
std::vector<epub_item> items_of(const epub_params &book) {
    std::vector<epub_item> items;
    // The navigation document is for EPUB 3 only, while the NCX goes into both versions, as the
    // spine always refers to it.
    if (book.version >= 3)
        items.push_back({"nav", "nav.xhtml", "application/xhtml+xml", "nav", nav(book), true});
    items.push_back({"ncx", "toc.ncx", "application/x-dtbncx+xml", "", ncx(book), true});
    items.push_back({"css", "styles/book.css", "text/css", "", css(), true});
    for (int i = 1; i <= book.chapters; ++i)
        items.push_back({"ch" + std::to_string(i), "text/ch" + std::to_string(i) + ".xhtml",
                         "application/xhtml+xml", "", chapter_xhtml(i, book.seed), true});
    if (!book.cover.empty())
        items.push_back({"cover-image", book.cover_href, book.cover_media_type,
                         book.version >= 3 ? "cover-image" : "", book.cover, false});
    // The font exists only to be named in encryption.xml, so its href must match the one
    // members_with resolves.
    if (book.encryption != epub_encryption::none)
        items.push_back({"font", "fonts/serif.otf", "font/otf", "", font_bytes(book.seed), true});
    for (const auto &e : book.extras)
        items.push_back(e);
    return items;
}

std::string metadata_v2(const epub_params &book) {
    std::string x = "    <dc:title>" + xml_escape(book.title) + "</dc:title>\n" +
                    "    <dc:creator opf:role=\"aut\">" + xml_escape(book.author) +
                    "</dc:creator>\n" + "    <dc:language>" + xml_escape(book.language) +
                    "</dc:language>\n" +
                    "    <dc:identifier id=\"bookid\">urn:uuid:" + uuid_for(book.seed) +
                    "</dc:identifier>\n" + "    <dc:date>" + xml_escape(book.date) + "</dc:date>\n";
    if (!book.series.empty()) {
        x += "    <meta name=\"calibre:series\" content=\"" + xml_escape(book.series) + "\"/>\n";
        // An index without a series is never written.
        if (!book.series_index.empty())
            x += "    <meta name=\"calibre:series_index\" content=\"" +
                 xml_escape(book.series_index) + "\"/>\n";
    }
    if (!book.cover.empty())
        x += "    <meta name=\"cover\" content=\"cover-image\"/>\n";
    return x;
}

std::string metadata_v3(const epub_params &book) {
    // The id pub-id must match the unique-identifier attribute that opf_for writes for EPUB 3. The
    // ids creator and series serve the same way as targets of the refines attributes.
    std::string x = "    <dc:identifier id=\"pub-id\">urn:uuid:" + uuid_for(book.seed) +
                    "</dc:identifier>\n" + "    <dc:title id=\"title\">" + xml_escape(book.title) +
                    "</dc:title>\n" + "    <dc:creator id=\"creator\">" + xml_escape(book.author) +
                    "</dc:creator>\n" +
                    "    <meta refines=\"#creator\" property=\"role\" "
                    "scheme=\"marc:relators\">aut</meta>\n" +
                    "    <dc:language>" + xml_escape(book.language) + "</dc:language>\n" +
                    "    <meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>\n";
    if (!book.series.empty()) {
        x += "    <meta property=\"belongs-to-collection\" id=\"series\">" +
             xml_escape(book.series) + "</meta>\n" +
             "    <meta refines=\"#series\" property=\"collection-type\">series</meta>\n";
        if (!book.series_index.empty())
            x += "    <meta refines=\"#series\" property=\"group-position\">" +
                 xml_escape(book.series_index) + "</meta>\n";
    }
    return x;
}

std::string opf_for(const epub_params &book, const std::vector<epub_item> &items) {
    bool v3 = book.version >= 3;
    // Only the declaration changes with opf_encoding; no text is converted.
    std::string x = "<?xml version=\"1.0\" encoding=\"" + book.opf_encoding + "\"?>\n";
    x += v3 ? "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
              "unique-identifier=\"pub-id\" xml:lang=\"" +
                  xml_escape(book.language) + "\">\n"
            : "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
              "unique-identifier=\"bookid\">\n";
    x += "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:opf=\"http://www.idpf.org/2007/opf\">\n";
    // Caller's markup goes in unescaped, and it replaces the identifier too, so it has to supply
    // the id that unique-identifier names.
    if (!book.metadata.empty())
        x += book.metadata;
    else
        x += v3 ? metadata_v3(book) : metadata_v2(book);
    x += book.extra_metadata;
    x += "  </metadata>\n  <manifest>\n";
    for (const auto &it : items)
        x += manifest_line(it);
    x += "  </manifest>\n  <spine toc=\"ncx\"" + book.spine_attributes + ">\n";
    // Chapters alone form the reading order; the navigation document, plates and extras are in the
    // manifest only.
    for (int i = 1; i <= book.chapters; ++i)
        x += "    <itemref idref=\"ch" + std::to_string(i) + "\"/>\n";
    x += "  </spine>\n";
    if (!v3 && !book.cover.empty())
        x += "  <guide><reference type=\"cover\" title=\"Cover\" href=\"" +
             xml_escape(book.cover_href) + "\"/></guide>\n";
    x += "</package>\n";
    return x;
}

std::vector<zip_member> members_with(const epub_params &book, const std::vector<epub_item> &items) {
    std::vector<zip_member> m;
    if (book.with_mimetype) {
        // The EPUB container format wants this member first and uncompressed, so that its text can
        // be read at a fixed place in the archive.
        m.push_back(make_member("mimetype", "application/epub+zip", false));
    }
    m.push_back(make_member("META-INF/container.xml", container_xml(book.opf_path)));
    if (book.encryption != epub_encryption::none) {
        std::vector<std::string> targets{member_name(book.opf_path, "fonts/serif.otf")};
        // The font modes list just the font; drm lists the chapters as well and adds a rights
        // file.
        if (book.encryption == epub_encryption::drm)
            for (int i = 1; i <= book.chapters; ++i)
                targets.push_back(
                    member_name(book.opf_path, "text/ch" + std::to_string(i) + ".xhtml"));
        m.push_back(make_member("META-INF/encryption.xml", encryption_xml(book, targets)));
        if (book.encryption == epub_encryption::drm)
            m.push_back(make_member("META-INF/rights.xml", rights_xml(book.seed)));
    }
    m.push_back(make_member(book.opf_path, opf_for(book, items)));
    for (const auto &it : items)
        m.push_back(make_member(member_name(book.opf_path, it.href), it.data, it.deflate));
    // Done last, so the paths inside container.xml and encryption.xml stay without the folder
    // while every member moves under it, mimetype included.
    if (!book.root_folder.empty())
        for (zip_member &member : m)
            member.name = book.root_folder + "/" + member.name;
    return m;
}

std::vector<epub_item> all_items(const epub_params &book) {
    std::vector<epub_item> items = items_of(book);
    if (book.target_size) {
        // Builds the unpadded archive once just to measure it, because compressed sizes are not
        // known beforehand. Extras are already counted in it, and a nonzero target therefore costs
        // an additional full build.
        size_t unpadded = build_zip(members_with(book, items)).size();
        for (auto &p : plates_for(book, unpadded))
            items.push_back(std::move(p));
    }
    return items;
}

} // namespace

// Works byte by byte, so UTF-8 sequences pass unchanged. Text that is already escaped is escaped
// again: &amp; becomes &amp;amp;. Apostrophes are left alone, so attribute values made with this
// must be in double quotes.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string container_xml(std::string_view opf_path) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
           "  <rootfiles>\n"
           "    <rootfile full-path=\"" +
           xml_escape(opf_path) +
           "\" media-type=\"application/oebps-package+xml\"/>\n"
           "  </rootfiles>\n"
           "</container>\n";
}

// Goes through all_items so that padding plates appear in the manifest just as they do in
// build_epub's copy.
std::string opf_document(const epub_params &book) {
    return opf_for(book, all_items(book));
}

std::vector<zip_member> epub_members(const epub_params &book) {
    return members_with(book, all_items(book));
}

std::string build_epub(const epub_params &book) {
    return build_zip(epub_members(book));
}

epub_params sample_epub2_params() {
    epub_params s;
    s.version = 2;
    s.title = "The Clockmaker's Apprentice";
    s.author = "Marguerite Vell";
    s.language = "en";
    // The ampersand makes the series pass through escaping; it is written as Brass &amp; Lantern.
    s.series = "Brass & Lantern";
    s.series_index = "2";
    s.cover = tiny_jpeg(2);
    s.cover_href = "images/cover.jpg";
    s.chapters = 4;
    s.seed = 2;
    return s;
}

epub_params sample_epub3_params() {
    epub_params s;
    s.version = 3;
    // A hex escape takes in every hex digit after it. These end properly because the next letters,
    // such as t, are not hex digits.
    s.title = "Les Chemins de l'\xC3\xA9t\xC3\xA9";
    s.author = "Aur\xC3\xA9lie Marchand";
    s.language = "fr";
    s.series = "Saisons";
    s.series_index = "1.5";
    s.opf_path = "OPS/package.opf";
    s.cover = tiny_png(3);
    s.cover_href = "images/cover.png";
    // The default type is image/jpeg, so it has to change along with the PNG bytes and the href.
    s.cover_media_type = "image/png";
    s.chapters = 4;
    s.seed = 3;
    return s;
}

std::string sample_epub2() {
    return build_epub(sample_epub2_params());
}

std::string sample_epub3() {
    return build_epub(sample_epub3_params());
}

} // namespace ebgen
