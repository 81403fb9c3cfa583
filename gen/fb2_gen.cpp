// SPDX-License-Identifier: MIT
#include "fb2_gen.h"

#include "gen_common.h"

namespace ebgen {
namespace {

// Writes a FictionBook document as one string: description, body, then the binaries in base64.
// build_fb2 runs the steps in that order, and each helper appends to the same output. Texts go in
// without escaping, so a caller must supply them as valid markup, or leave them raw to get a
// malformed document. Several parameters alter the structure itself, such as the root's name or a
// title-info element left unclosed. The cover is tied together by its id, used once in the
// coverpage and once in the binary.
void element(std::string &out, std::string_view indent, std::string_view name,
             std::string_view text) {
    if (text.empty())
        return;
    out.append(indent).append("<").append(name).append(">");
    out.append(text).append("</").append(name).append(">\n");
}

// The author element is written even when all four names are empty, as only the inner elements are
// skipped.
void author_element(std::string &out, const fb2_author &a) {
    out += "   <author>\n";
    element(out, "    ", "first-name", a.first);
    element(out, "    ", "middle-name", a.middle);
    element(out, "    ", "last-name", a.last);
    element(out, "    ", "nickname", a.nickname);
    out += "   </author>\n";
}

// Either attribute may stand alone; the element is left out only when both are empty.
void sequence_element(std::string &out, const fb2_params &s) {
    if (s.sequence_name.empty() && s.sequence_number.empty())
        return;
    out += "   <sequence";
    if (!s.sequence_name.empty())
        out += " name=\"" + s.sequence_name + "\"";
    if (!s.sequence_number.empty())
        out += " number=\"" + s.sequence_number + "\"";
    out += "/>\n";
}

void title_info(std::string &out, const fb2_params &s) {
    // One variable serves the start and the end tag, so the capitalised form still closes
    // properly.
    const std::string name = s.capitalised_title_info ? "Title-info" : "title-info";
    out += "  <" + name + ">\n";
    for (const auto &g : s.genres)
        out += "   <genre>" + g + "</genre>\n";
    for (const auto &a : s.authors)
        author_element(out, a);
    element(out, "   ", "book-title", s.title);
    if (!s.annotation.empty())
        out += "   <annotation>" + s.annotation + "</annotation>\n";
    if (!s.cover.empty()) {
        // By default the reference is # and the cover's id, which finds the binary written by
        // build_fb2. A nonempty cover_ref replaces it as it stands and may point elsewhere.
        std::string ref = s.cover_ref.empty() ? "#" + s.cover_id : s.cover_ref;
        out += "   <coverpage><image " + s.cover_href_attr + "=\"" + ref + "\"/></coverpage>\n";
    }
    element(out, "   ", "lang", s.language);
    sequence_element(out, s);
    out += s.extra_title_info;
    // Without the end tag the following elements fall inside title-info and the document is no
    // longer well formed.
    if (s.title_info_end)
        out += "  </" + name + ">\n";
}

// Plain sentences, varied by a small generator so that bodies do not
// compress to nothing.
std::string paragraph(uint32_t &state) {
    static const char *const words[] = {"the",   "sea",  "wind", "harbour", "lamp",  "night",
                                        "road",  "salt", "grey", "boats",   "light", "keeper",
                                        "waves", "over", "long", "shore",   "came",  "and"};
    std::string p = "   <p>";
    for (int i = 0; i < 60; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes the upper bits because the low bits of such a generator repeat after a few steps.
        p += words[(state >> 16) % (sizeof words / sizeof words[0])];
        // Every twelfth word ends a sentence, so 60 words make five.
        p += (i % 12 == 11) ? ". " : " ";
    }
    p += "</p>\n";
    return p;
}

void binary_element(std::string &out, const fb2_binary &b, size_t line) {
    out += " <binary id=\"" + b.id + "\"";
    if (!b.content_type.empty())
        out += " content-type=\"" + b.content_type + "\"";
    out += ">\n" + fb2_base64(b.data, line) + "\n</binary>\n";
}

} // namespace

// Three bytes become four characters, and = fills a short last group: "Man" gives TWFu, "Ma" gives
// TWE= and "M" gives TQ==. Empty input gives an empty string.
std::string fb2_base64(std::string_view bytes, size_t line) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t in_line = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t left = bytes.size() - i;
        // Going through unsigned char matters: where char is signed, a byte from 0x80 up would
        // otherwise set all the higher bits of v.
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2)
            v |= static_cast<unsigned char>(bytes[i + 2]);
        const char group[4] = {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63],
                               left > 1 ? alphabet[(v >> 6) & 63] : '=',
                               left > 2 ? alphabet[v & 63] : '='};
        for (char c : group) {
            // The break comes before the next character, not after a full line, so the text never
            // ends in a newline. A line of 0 means no breaks, and a length that is not a multiple
            // of 4 splits groups.
            if (line && in_line == line) {
                out += '\n';
                in_line = 0;
            }
            out += c;
            ++in_line;
        }
    }
    return out;
}

std::string build_fb2(const fb2_params &s) {
    std::string out;
    if (s.xml_declaration) {
        out += "<?xml version=\"1.0\"";
        // This only names an encoding; the strings are copied byte for byte.
        if (!s.encoding.empty())
            out += " encoding=\"" + s.encoding + "\"";
        out += "?>\n";
    }
    out += "<" + s.root +
           " xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\">\n";
    out += " <description>\n";
    title_info(out, s);
    if (s.encrypted_element)
        out += "  <encrypted method=\"aes\" key=\"store\"/>\n";
    out += s.extra_description;
    out += " </description>\n";

    out += " <body>\n  <title><p>" + s.title + "</p></title>\n  <section>\n";
    if (s.encryption_word_in_body)
        out += "   <p>This edition was never packed with FictionBookEncryption.</p>\n";
    uint32_t state = s.seed;
    // At least one paragraph is written, even for a body_size of 0. The size compared is that of
    // the whole document so far, description included, and the last paragraph may pass the limit.
    do
        out += paragraph(state);
    while (out.size() < s.body_size);
    out += "  </section>\n </body>\n";

    for (const auto &b : s.binaries)
        binary_element(out, b, s.base64_line);
    // The cover follows the other binaries, so a reader must look it up by id and not take the
    // first picture.
    if (!s.cover.empty())
        binary_element(out, {s.cover_id, s.cover_content_type, s.cover}, s.base64_line);
    out += "</" + s.root + ">\n";
    return out;
}

fb2_params sample_fb2_params() {
    fb2_params s;
    s.title = "The Salt Road";
    // The fields are first, middle, last and nickname; the empty ones produce no element.
    s.authors = {{"Maren", "Elise", "Holt", ""}, {"Jon", "", "Varga", ""}};
    s.language = "en";
    s.sequence_name = "Coastal Tales";
    s.sequence_number = "2";
    s.cover = tiny_jpeg(2);
    s.cover_id = "cover.jpg";
    s.binaries = {{"map.png", "image/png", tiny_png(5)}};
    s.extra_title_info = "   <translator><first-name>Ida</first-name>"
                         "<last-name>Berg</last-name></translator>\n";
    // The publisher's sequence differs from the one in title-info, 41 against 2, so taking the
    // wrong one shows.
    s.extra_description = "  <document-info>\n"
                          "   <author><nickname>shelfkeeper</nickname></author>\n"
                          "   <program-used>hand</program-used>\n"
                          "   <date value=\"2021-04-01\">1 April 2021</date>\n"
                          "   <id>3f7c2a10-5b1e-4d2a-9c11-2b8e4f6a7d90</id>\n"
                          "   <version>1.0</version>\n"
                          "  </document-info>\n"
                          "  <publish-info>\n"
                          "   <book-name>The Salt Road</book-name>\n"
                          "   <publisher>Harbour Press</publisher>\n"
                          "   <year>2019</year>\n"
                          "   <sequence name=\"Harbour Press Fiction\" number=\"41\"/>\n"
                          "  </publish-info>\n";
    // The document reaches 65536 bytes before the binaries are added.
    s.body_size = 64 * 1024;
    s.seed = 7;
    return s;
}

std::string sample_fb2() {
    return build_fb2(sample_fb2_params());
}

} // namespace ebgen
