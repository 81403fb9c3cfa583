// SPDX-License-Identifier: MIT
// Hostile and unusual inputs built in memory: families of documents whose
// size grows with a count (unclosed elements, tags without '>', braces
// without a match) for the growth benchmark, the fuzz seeds and the tests,
// and valid books written in ways that readers often get wrong (encryption
// manifests spelled as XML allows, UTF-16 documents, long non-ASCII paths).
#ifndef QUELVANT_GEN_HOSTILE_GEN_H
#define QUELVANT_GEN_HOSTILE_GEN_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zip_gen.h"

namespace ebgen {

// ---- text encodings ---------------------------------------------------------

// The UTF-16 form of UTF-8 text (little- or big-endian), with its byte-order
// mark first when bom is set. Bytes that are not UTF-8 become U+FFFD.
std::string utf16_of(std::string_view utf8, bool big_endian, bool bom = true);

// ---- EPUB built from its documents ------------------------------------------

// An EPUB whose package document (at OEBPS/content.opf) and, when not
// empty, META-INF/encryption.xml are the given bytes, with a small cover
// image the package may name as item "cover-image" (href images/cover.jpg).
// container.xml is the usual one unless `container` is given.
std::string epub_from_documents(std::string_view opf, std::string_view encryption = {},
                                std::string_view container = {});

// A package document with a title and the given raw markup inside
// <metadata> and inside <manifest>.
std::string package_document(std::string_view metadata, std::string_view manifest = {});

// ---- growth families ----------------------------------------------------------

// Families of hostile inputs whose size is proportional to a count.
enum class opf_family {
    group_position, // <meta property="group-position"> never closed
    collection,     // <meta property="belongs-to-collection"> never closed
    cover_name,     // <meta name="cover"> without content, never closed
    cover_property, // <meta property="cover"> never closed
    nested_open,    // <meta property="group-position">&#0; nested, then one close
    items,          // <item> tags without id, href or media type
};

// The package document of the family with n elements, and an EPUB of it.
std::string hostile_opf(opf_family family, size_t n);
std::string hostile_opf_epub(opf_family family, size_t n);

enum class manifest_family {
    open_methods,   // "<encryption>" then n "<EncryptionMethod " with no '>'
    font_methods,   // n closed font-obfuscation methods
    spaced_methods, // n font methods written with blanks around '='
};

// The encryption manifest of the family with n methods, and an EPUB with it.
std::string hostile_manifest(manifest_family family, size_t n);
std::string hostile_manifest_epub(manifest_family family, size_t n);

// A name template of n unmatched '{'.
std::string unmatched_brace_template(size_t n);

enum class fb2_family {
    nested_title_info, // n <title-info> never closed
    open_authors,      // n <author> in one title-info, never closed
    open_binaries,     // a cover page, then n <binary id="c"> never closed
    entity_runs,       // a book title of n "&" and "&#" fragments
};

std::string hostile_fb2(fb2_family family, size_t n);

enum class markup_family {
    open_starts,     // n "<t " with no '>'
    nested_open,     // n "<t>" never closed
    stray_closes,    // "<t>" then n "</t" with no '>'
    long_attributes, // one tag of n attributes, none the one looked for
    entity_runs,     // n "&#x" fragments
};

std::string hostile_markup(markup_family family, size_t n);

// Every family of a kind with a short name, for the growth benchmark's
// table and the fuzz seeds' file names.
template <class F> struct named_family {
    F family;
    const char *name;
};
const std::vector<named_family<opf_family>> &opf_families();
const std::vector<named_family<manifest_family>> &manifest_families();
const std::vector<named_family<fb2_family>> &fb2_families();
const std::vector<named_family<markup_family>> &markup_families();

// A MOBI book whose EXTH block holds n small records of a type no one reads.
std::string mobi_with_exth_records(size_t n);

// A files_json list of n books given as objects, all with one title and
// author (every name collides), the titles holding bytes that are not UTF-8
// when latin1 is set.
std::string colliding_books_json(size_t n, bool latin1);

// ---- encryption manifests as XML allows --------------------------------------

// One EncryptionMethod written in a given way around its Algorithm.
enum class algorithm_spelling {
    plain,          // Algorithm="..."
    spaces,         // Algorithm = "..."
    line_break,     // Algorithm\n="..."
    tabs_and_lines, // Algorithm\t=\r\n\t'...'
    single_quote,   // Algorithm='...'
    unterminated,   // Algorithm="... and no closing quote
    no_value,       // Algorithm= followed by '/>'
    no_gt,          // the manifest ends inside the tag
};

// An encryption manifest of one EncryptedData whose method names algorithm
// as spelling says.
std::string spelled_manifest(algorithm_spelling spelling, std::string_view algorithm);

// ---- long messages ----------------------------------------------------------

// An EPUB whose rootfile names a missing package document by a path of
// `chars` two-byte characters after a one-byte lead, so that any message that
// quotes it runs past the error slot and a byte-wise cut would fall inside a
// character.
std::string epub_with_long_missing_path(size_t chars);

} // namespace ebgen

#endif
