// SPDX-License-Identifier: MIT
// EPUB books built in memory: realistic EPUB 2 and EPUB 3 archives with
// series, covers, encryption manifests and padding to a chosen size.
#ifndef QUELVANT_GEN_EPUB_GEN_H
#define QUELVANT_GEN_EPUB_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zip_gen.h"

namespace ebgen {

enum class epub_encryption {
    none,
    font_idpf,  // fonts obfuscated with http://www.idpf.org/2008/embedding
    font_adobe, // fonts obfuscated with http://ns.adobe.com/pdf/enc#RC
    drm,        // content encrypted with AES-128-CBC and a rights file
};

// A manifest item beyond the chapters and the cover.
struct epub_item {
    std::string id;
    std::string href; // relative to the package document
    std::string media_type;
    std::string properties;
    std::string data;
    bool deflate = true;
};

struct epub_params {
    int version = 3; // 2: calibre series metas and meta name=cover; 3: collections
    std::string title = "Untitled";
    std::string author = "Anonymous";
    std::string language = "en";
    std::string series; // "" for none
    std::string series_index;
    std::string date = "2024-01-01"; // EPUB 2 only: its dc:date
    std::string opf_path = "OEBPS/content.opf";
    // Named in the package document's XML declaration; the texts above are
    // written byte for byte, so they must already be in this encoding.
    std::string opf_encoding = "UTF-8";
    bool with_mimetype = true;
    std::string cover; // image bytes; "" for a book without a cover
    std::string cover_href = "images/cover.jpg";
    std::string cover_media_type = "image/jpeg";
    epub_encryption encryption = epub_encryption::none;
    // Namespace prefix of the XML-Encryption elements; "" writes them in the
    // default namespace.
    std::string encryption_prefix = "enc";
    int chapters = 3;
    // When nonzero, stored plate images are added until the archive has
    // about this many bytes.
    size_t target_size = 0;
    uint32_t seed = 1;
    std::vector<epub_item> extras;
    // Raw markup of the metadata element: `metadata` replaces the generated
    // fields when not empty, `extra_metadata` follows them. The unique
    // identifier's id is "pub-id" (EPUB 3) or "bookid" (EPUB 2).
    std::string metadata;
    std::string extra_metadata;
    std::string spine_attributes; // written into the spine start tag
    // When not empty, every member lies under this folder (a book zipped one
    // folder too deep).
    std::string root_folder;
};

// Text with &, <, > and " written as entities.
std::string xml_escape(std::string_view text);

// META-INF/container.xml naming one rootfile.
std::string container_xml(std::string_view opf_path);

// The package document of the book.
std::string opf_document(const epub_params &book);

// The archive's members in their order (mimetype first when present), for
// callers that alter some before zipping them with build_zip.
std::vector<zip_member> epub_members(const epub_params &book);

std::string build_epub(const epub_params &book);

// Complete books with series and covers: a calibre-style EPUB 2 and an
// EPUB 3 with a collection, for the samples, benchmarks and fuzz seeds.
epub_params sample_epub2_params();
epub_params sample_epub3_params();
std::string sample_epub2();
std::string sample_epub3();

} // namespace ebgen

#endif
