// SPDX-License-Identifier: MIT
#include "hostile_gen.h"

#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "mobi_gen.h"

namespace ebgen {

namespace {

// The code point of the UTF-8 character at s[i], advancing i; U+FFFD for a
// byte that starts no character.
uint32_t next_code_point(std::string_view s, size_t &i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone fixes the length; continuation bytes (0x80 to 0xBF) and bytes from 0xF8
    // up give 0, as they cannot start a character.
    size_t n = c < 0x80             ? 1
               : (c & 0xE0) == 0xC0 ? 2
               : (c & 0xF0) == 0xE0 ? 3
               : (c & 0xF8) == 0xF0 ? 4
                                    : 0;
    // A character cut off by the end of the text counts as bad too. Stepping one byte on keeps the
    // loop in utf16_of moving.
    if (n == 0 || i + n > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9 that leaves 3, and the loop makes it 3 << 6 | 0x29 = 0xE9.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        // Just the lead is consumed here, so the byte that broke the sequence is read again as a
        // possible start: C3 41 gives U+FFFD and then 'A'.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += n;
    return cp;
}

// The unit must fit in 16 bits, since higher bits are dropped. The mark 0xFEFF comes out as FF FE
// in little-endian order.
void put_unit(std::string &out, uint32_t unit, bool big_endian) {
    char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    out.push_back(big_endian ? hi : lo);
    out.push_back(big_endian ? lo : hi);
}

// Reserving the full size first spares a large n the repeated regrowth; n of 0 gives an empty
// string.
std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i)
        out.append(piece);
    return out;
}

// Both parts go in raw, so tags left open in title_info are still followed by the closing
// description, the body and the closing root. The second part lands after the body, where
// FictionBook keeps its binaries.
std::string fb2_with_title_info(std::string_view title_info, std::string_view after = {}) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
                    "xmlns:l=\"http://www.w3.org/1999/xlink\">\n<description>\n";
    x.append(title_info).append("\n</description>\n<body><p>Text.</p></body>\n");
    x.append(after).append("</FictionBook>\n");
    return x;
}

} // namespace

std::string utf16_of(std::string_view utf8, bool big_endian, bool bom) {
    std::string out;
    // Two output bytes per input byte is the upper bound: ASCII and bad bytes grow from one to
    // two, four-byte characters stay at four. The extra 2 is for the mark.
    out.reserve(utf8.size() * 2 + 2);
    if (bom)
        put_unit(out, 0xFEFF, big_endian);
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = next_code_point(utf8, i);
        // Characters above U+FFFF need a surrogate pair holding ten bits each: U+1F600 less
        // 0x10000 is 0xF600, which splits into 0x3D and 0x200 and gives D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_unit(out, 0xD800 | (cp >> 10), big_endian);
            put_unit(out, 0xDC00 | (cp & 0x3FF), big_endian);
        } else {
            put_unit(out, cp, big_endian);
        }
    }
    return out;
}

std::string epub_from_documents(std::string_view opf, std::string_view encryption,
                                std::string_view container) {
    std::vector<zip_member> m;
    // The EPUB container format wants the mimetype member first in the archive, so keep this push
    // ahead of the others.
    m.push_back(make_member("mimetype", "application/epub+zip", false));
    // The default path must match the name the package is stored under below. A caller's own
    // container may point elsewhere, as epub_with_long_missing_path does.
    m.push_back(make_member("META-INF/container.xml", container.empty()
                                                          ? container_xml("OEBPS/content.opf")
                                                          : std::string(container)));
    if (!encryption.empty())
        m.push_back(make_member("META-INF/encryption.xml", std::string(encryption)));
    m.push_back(make_member("OEBPS/content.opf", std::string(opf)));
    m.push_back(make_member("OEBPS/images/cover.jpg", tiny_jpeg(5), false));
    return build_zip(m);
}

// Neither part is checked or escaped, which lets callers pass unbalanced markup. The closing tags
// for metadata, manifest and package follow it regardless.
std::string package_document(std::string_view metadata, std::string_view manifest) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">\n"
                    "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                    "<dc:title>Hostile</dc:title>\n";
    x.append(metadata).append("\n</metadata>\n<manifest>\n");
    x.append(manifest).append("\n</manifest>\n</package>\n");
    return x;
}

// The document is a fixed frame plus n copies of one piece, so its size grows linearly: 1000 empty
// items add 7000 bytes.
std::string hostile_opf(opf_family family, size_t n) {
    switch (family) {
    case opf_family::group_position:
        return package_document(repeat("<meta property=\"group-position\">", n));
    case opf_family::collection:
        return package_document(repeat("<meta property=\"belongs-to-collection\">", n));
    case opf_family::cover_name:
        return package_document(repeat("<meta name=\"cover\">", n));
    case opf_family::cover_property:
        return package_document(repeat("<meta property=\"cover\">", n));
    case opf_family::nested_open:
        // One close for n opens leaves n - 1 elements open. The reference &#0; names a character
        // that XML forbids.
        return package_document(repeat("<meta property=\"group-position\">&#0;", n) + "</meta>");
    case opf_family::items:
        return package_document("", repeat("<item/>", n));
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

std::string hostile_opf_epub(opf_family family, size_t n) {
    return epub_from_documents(hostile_opf(family, n));
}

// The package stays minimal, so the encryption manifest is the one part that grows with n.
std::string hostile_manifest_epub(manifest_family family, size_t n) {
    return epub_from_documents(package_document(""), hostile_manifest(family, n));
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. A new enumerator needs its row added by hand here as well as its case in hostile_opf.
const std::vector<named_family<opf_family>> &opf_families() {
    static const std::vector<named_family<opf_family>> all = {
        {opf_family::group_position, "unclosed-group-position"},
        {opf_family::collection, "unclosed-belongs-to-collection"},
        {opf_family::cover_name, "unclosed-meta-name-cover"},
        {opf_family::cover_property, "unclosed-meta-property-cover"},
        {opf_family::nested_open, "nested-unclosed-metas"},
        {opf_family::items, "empty-items"},
    };
    return all;
}

const std::vector<named_family<manifest_family>> &manifest_families() {
    static const std::vector<named_family<manifest_family>> all = {
        {manifest_family::open_methods, "methods-without-gt"},
        {manifest_family::font_methods, "font-methods"},
        {manifest_family::spaced_methods, "spaced-font-methods"},
    };
    return all;
}

const std::vector<named_family<fb2_family>> &fb2_families() {
    static const std::vector<named_family<fb2_family>> all = {
        {fb2_family::nested_title_info, "nested-unclosed-title-info"},
        {fb2_family::open_authors, "unclosed-authors"},
        {fb2_family::open_binaries, "unclosed-cover-binaries"},
        {fb2_family::entity_runs, "entity-fragments-in-a-title"},
    };
    return all;
}

// Names are unique across the four tables, not just within one: entity_runs is named differently
// here and in fb2_families.
const std::vector<named_family<markup_family>> &markup_families() {
    static const std::vector<named_family<markup_family>> all = {
        {markup_family::open_starts, "start-tags-without-gt"},
        {markup_family::nested_open, "nested-unclosed-elements"},
        {markup_family::stray_closes, "end-tags-without-gt"},
        {markup_family::long_attributes, "one-tag-of-many-attributes"},
        {markup_family::entity_runs, "entity-fragments"},
    };
    return all;
}

std::string hostile_manifest(manifest_family family, size_t n) {
    std::string head = "<?xml version=\"1.0\"?>\n<encryption>";
    switch (family) {
    case manifest_family::open_methods:
        // No '>' follows the opening tag, so a reader that searches for one from each method runs
        // to the end every time. With n = 1000 the 18-byte pieces make 18000 bytes, but such
        // searches cover about 9 million.
        return head + repeat("<EncryptionMethod ", n);
    case manifest_family::font_methods:
        return head +
               repeat("<EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>", n) +
               "</encryption>";
    case manifest_family::spaced_methods:
        // An XML parser reads the same attribute value here as in font_methods; only the blanks,
        // the line break and the quote character differ.
        return head +
               repeat("<EncryptionMethod Algorithm =\n 'http://www.idpf.org/2008/embedding' />",
                      n) +
               "</encryption>";
    }
    return {};
}

std::string unmatched_brace_template(size_t n) {
    // Parentheses pick the constructor taking a count and a character; braces would be read as a
    // list of characters.
    return std::string(n, '{');
}

std::string hostile_fb2(fb2_family family, size_t n) {
    switch (family) {
    case fb2_family::nested_title_info:
        return fb2_with_title_info(repeat("<title-info>", n));
    case fb2_family::open_authors:
        return fb2_with_title_info("<title-info>" + repeat("<author>", n) + "</title-info>");
    case fb2_family::open_binaries:
        // The cover reference "#c" matches the id of each binary, so a reader following it meets a
        // match at once but no closing tag.
        return fb2_with_title_info(
            "<title-info><coverpage><image l:href=\"#c\"/></coverpage></title-info>",
            repeat("<binary id=\"c\" content-type=\"image/jpeg\">", n));
    case fb2_family::entity_runs:
        // Each piece holds two ampersands and no semicolon: n = 2 gives "&&#&&#", four references
        // begun and none finished.
        return fb2_with_title_info("<title-info><book-title>" + repeat("&&#", n) +
                                   "</book-title></title-info>");
    }
    return {};
}

// These are bare fragments without a declaration, for a scanner that takes markup directly.
std::string hostile_markup(markup_family family, size_t n) {
    switch (family) {
    case markup_family::open_starts:
        return repeat("<t ", n);
    case markup_family::nested_open:
        return repeat("<t>", n);
    case markup_family::stray_closes:
        return "<t>" + repeat("</t", n);
    case markup_family::long_attributes:
        // The attribute name repeats, which well-formed XML does not allow: n = 2 gives <t a="v"
        // a="v">x</t>.
        return "<t" + repeat(" a=\"v\"", n) + ">x</t>";
    case markup_family::entity_runs:
        return "<t>" + repeat("&#x", n) + "</t>";
    }
    return {};
}

std::string mobi_with_exth_records(size_t n) {
    mobi_params p = sample_mobi_params(false);
    // Assigning replaces whatever extra records the sample brought, so exactly n are passed on.
    p.extra_exth.assign(n, exth_record{9999, "", std::nullopt});
    return build_mobi(p);
}

std::string colliding_books_json(size_t n, bool latin1) {
    // A lone E9 is an accented e in Latin-1, but in UTF-8 it announces a three-byte character, and
    // the quote after it cannot continue one.
    std::string book = latin1 ? "{\"title\":\"Caf\xE9\",\"author\":\"Ren\xE9\"}"
                              : "{\"title\":\"Same\",\"author\":\"Anne\"}";
    std::string x = "[";
    // The comma goes before each book but the first, so n = 0 gives "[]", still a valid list.
    for (size_t i = 0; i < n; ++i)
        x.append(i ? "," : "").append(book);
    return x + "]";
}

// The algorithm is inserted without escaping, so a quote or ampersand in it becomes part of the
// markup. Apart from no_gt, the cases share the wrapper at the end.
std::string spelled_manifest(algorithm_spelling spelling, std::string_view algorithm) {
    const std::string a(algorithm);
    std::string method;
    switch (spelling) {
    case algorithm_spelling::plain:
        method = "<EncryptionMethod Algorithm=\"" + a + "\"/>";
        break;
    case algorithm_spelling::spaces:
        method = "<EncryptionMethod Algorithm = \"" + a + "\"/>";
        break;
    case algorithm_spelling::line_break:
        method = "<EncryptionMethod Algorithm\n=\"" + a + "\"/>";
        break;
    case algorithm_spelling::tabs_and_lines:
        method = "<EncryptionMethod\tAlgorithm\t=\r\n\t'" + a + "'\n/>";
        break;
    case algorithm_spelling::single_quote:
        method = "<EncryptionMethod Algorithm='" + a + "'/>";
        break;
    case algorithm_spelling::unterminated:
        // The value runs on to the next double quote, the one after URI= in the wrapper, and so
        // swallows the start of the CipherData markup.
        method = "<EncryptionMethod Algorithm=\"" + a + "/>";
        break;
    case algorithm_spelling::no_value:
        method = "<EncryptionMethod Algorithm=/>";
        break;
    case algorithm_spelling::no_gt:
        // Returns early because the shared wrapper would supply the missing '>' through its own
        // tags.
        return "<?xml version=\"1.0\"?>\n<encryption><EncryptedData>"
               "<EncryptionMethod Algorithm=\"" +
               a + "\"";
    }
    return "<?xml version=\"1.0\"?>\n"
           "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
           "<EncryptedData xmlns=\"http://www.w3.org/2001/04/xmlenc#\">" +
           method +
           "<CipherData><CipherReference URI=\"OEBPS/ch1.xhtml\"/></CipherData>"
           "</EncryptedData>\n</encryption>\n";
}

std::string epub_with_long_missing_path(size_t chars) {
    // The path takes 1 + 2 * chars + 4 bytes. The one-byte lead puts the characters at odd
    // offsets, so an even cut splits one: the first 256 bytes hold the lead, 127 whole characters
    // and half of another.
    std::string path = "a" + repeat("\xC3\xA9", chars) + ".opf";
    std::string container =
        "<?xml version=\"1.0\"?>\n<container><rootfiles><rootfile full-path=\"" + path +
        "\"/></rootfiles></container>\n";
    return epub_from_documents(package_document(""), {}, container);
}

} // namespace ebgen
