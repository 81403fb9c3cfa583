// SPDX-License-Identifier: MIT
// FictionBook 2 documents built in memory: realistic books with authors,
// series, Base64 covers, legacy encodings and body text of a chosen size, and
// hostile variants (capitalised or unclosed title-info, encryption markers).
#ifndef QUELVANT_GEN_FB2_GEN_H
#define QUELVANT_GEN_FB2_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ebgen {

// One author element; an empty part leaves its element out.
struct fb2_author {
    std::string first;
    std::string middle;
    std::string last;
    std::string nickname;
};

// A binary element holding an image (or anything else) Base64-encoded.
struct fb2_binary {
    std::string id;
    std::string content_type; // "" leaves the attribute out
    std::string data;         // the raw bytes, encoded by the generator
};

// Every text is markup, written byte for byte: "&amp;" stays an entity
// reference, and with an encoding other than UTF-8 the texts must already be
// in that encoding.
struct fb2_params {
    bool xml_declaration = true;
    std::string encoding = "UTF-8"; // "" writes a declaration without one
    std::string root = "FictionBook";
    std::string title = "Untitled"; // "" leaves book-title out
    std::vector<fb2_author> authors = {{"Anne", "", "Author", ""}};
    std::string language = "en"; // "" leaves lang out
    std::vector<std::string> genres = {"prose_contemporary"};
    std::string annotation = "<p>A story of the coast.</p>"; // "" leaves it out
    // A sequence element is written when either is not empty; an empty one
    // leaves its attribute out.
    std::string sequence_name;
    std::string sequence_number;
    // The cover: image bytes ("" for a book without a cover page or binary),
    // its binary's id and content type, and how the cover page refers to it.
    std::string cover;
    std::string cover_id = "cover.jpg";
    std::string cover_content_type = "image/jpeg";
    std::string cover_href_attr = "l:href";
    std::string cover_ref; // "" refers to "#" + cover_id
    // Binaries written before the cover's, which a reader must walk past.
    std::vector<fb2_binary> binaries;
    size_t base64_line = 76; // 0 writes each binary's text as one line
    // Raw markup inside title-info after its fields (translators, genres),
    // and inside the description after title-info (document-info and
    // publish-info).
    std::string extra_title_info;
    std::string extra_description;
    // Body paragraphs are added until the document has about this many bytes.
    size_t body_size = 0;
    uint32_t seed = 1;
    // Hostile variants.
    bool capitalised_title_info = false;  // Title-info instead of title-info
    bool title_info_end = true;           // false leaves out </title-info>
    bool encrypted_element = false;       // an <encrypted> element in the description
    bool encryption_word_in_body = false; // a paragraph naming FictionBookEncryption
};

// Base64 text of bytes, broken into lines of `line` symbols (0: one line).
std::string fb2_base64(std::string_view bytes, size_t line = 76);

std::string build_fb2(const fb2_params &params);

// A complete book with a series, a translator, a document author, an
// illustration and a JPEG cover, about 64 KiB, for the samples, benchmarks and
// fuzz seeds.
fb2_params sample_fb2_params();
std::string sample_fb2();

} // namespace ebgen

#endif
