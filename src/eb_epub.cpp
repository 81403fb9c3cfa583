// SPDX-License-Identifier: MIT
// The EPUB reader: container.xml names the package document (OPF), whose
// metadata and manifest give the title, author, language, series and cover.
// Nothing is ever decrypted: an encryption manifest that protects more than
// fonts makes the book DRM-protected.
#include "eb_charset.h"
#include "eb_cover_image.h"
#include "eb_epub_package.h"
#include "eb_hex.h"
#include "eb_markup.h"
#include "eb_readers.h"
#include "eb_record_readers.h"
#include "eb_support.h"
#include "eb_zipread.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

using namespace quelvant;

namespace {

constexpr const char k_container[] = "META-INF/container.xml";
constexpr const char k_encryption_name[] = "encryption.xml";
constexpr const char k_bad_archive[] = "bad zip / not a valid EPUB archive";
constexpr const char k_no_container[] = "missing META-INF/container.xml";
constexpr const char k_local_headers[] = "local-headers";
constexpr const char k_drm_message[] =
    "DRM protected EPUB (encryption.xml present); will not decrypt";

// Fixed buffers; a longer value is cut to the size minus one byte.
constexpr size_t k_scan_name_size = 512;
constexpr size_t k_rootfile_size = 512;
constexpr size_t k_path_size = 1024;
constexpr int k_max_segments = 64;

// Obfuscating a font with one of these keeps the text readable: a manifest
// that uses only them does not make the book protected.
const char *const k_font_algorithms[] = {"http://www.idpf.org/2008/embedding",
                                         "http://ns.adobe.com/pdf/enc#RC"};

// The book's archive, opened once for the whole reading; all the members
// read from it inflate to no more than the largest book loaded.
struct archive {
    zip_archive za{EB_MAX_FILE_SIZE};
};

// A member's bytes (NUL after them, not counted).
struct member {
    c_str bytes;
    size_t len = 0;
    const char *begin() const { return bytes.get(); }
    const char *end() const { return bytes.get() + len; }
};

enum class lookup { found, missing, unreadable };

// A member that cannot be read is a damaged book; memory running out is not,
// and fails the whole reading instead (extract throws).
bool read_index(const archive &ar, size_t index, member &out) {
    char *bytes = nullptr;
    ar.za.extract(index, &bytes, &out.len);
    out.bytes.reset(bytes);
    return out.bytes != nullptr;
}

// A document stored in UTF-16 is read in its UTF-8 form; true when it was.
bool as_utf8(member &m) {
    c_str text;
    size_t len = 0;
    if (!utf16_to_utf8(m.begin(), m.len, text, len))
        return false;
    m.bytes = std::move(text);
    m.len = len;
    return true;
}

lookup read_member(const archive &ar, const char *name, member &out) {
    size_t index = ar.za.find(name);
    if (index == zip_archive::npos)
        return lookup::missing;
    read_index(ar, index, out);
    return out.bytes ? lookup::found : lookup::unreadable;
}

// The text of an attribute value with its character references decoded;
// null when that leaves nothing.
c_str attr_text(const char *raw) {
    return decoded_copy(raw, std::strlen(raw));
}

// The path that an attribute value means once its entities and %XX escapes
// are decoded, cut to out_size - 1 bytes. An escape of the NUL byte stays as
// written, since no member name holds one.
void decoded_path(const char *raw, char *out, size_t out_size) {
    c_str text = attr_text(raw);
    size_t n = 0;
    for (const char *p = text ? text.get() : ""; *p && n < out_size - 1; ++p) {
        int hi = p[0] == '%' ? hex_value(p[1]) : -1;
        int lo = hi >= 0 ? hex_value(p[2]) : -1;
        if (lo >= 0 && (hi | lo) != 0) {
            out[n++] = static_cast<char>(hi * 16 + lo);
            p += 2;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = '\0';
}

// ---- encryption manifest -------------------------------------------------

// True when the value (entities not yet decoded) names font obfuscation.
bool is_font_algorithm(std::string_view value) {
    c_str algorithm = decoded_copy(value.data(), value.size());
    for (const char *a : k_font_algorithms)
        if (algorithm && std::strcmp(algorithm.get(), a) == 0)
            return true;
    return false;
}

// Just past the name of the start tag whose name begins at name when it is
// an EncryptionMethod element under any namespace prefix, else null.
const char *encryption_method_name_end(const char *name, const char *end) {
    static constexpr std::string_view k_local = "EncryptionMethod";
    const char *stop = name;
    while (stop < end && *stop != '>' && *stop != '/' && *stop != '<' &&
           !std::isspace(static_cast<unsigned char>(*stop)))
        ++stop;
    const char *local = name;
    for (const char *p = name; p < stop; ++p)
        if (*p == ':')
            local = p + 1;
    return std::string_view(local, static_cast<size_t>(stop - local)) == k_local ? stop : nullptr;
}

// True when an attribute name is Algorithm, under any prefix.
bool is_algorithm_name(std::string_view name) {
    size_t colon = name.rfind(':');
    return name.substr(colon == std::string_view::npos ? 0 : colon + 1) == "Algorithm";
}

// Reads one EncryptionMethod start tag from just past its name, leaving stop
// just past what was read. The method protects the book when an Algorithm
// names anything but font obfuscation, and also when the tag cannot be read
// to its end: its algorithm is then unknown, and an unknown one may encrypt.
bool method_protects(const char *after_name, const char *end, const char *&stop) {
    start_tag_reader tag(after_name, end);
    xml_attribute a;
    bool protects = false;
    while (tag.next(a))
        if (is_algorithm_name(a.name) && !is_font_algorithm(a.value))
            protects = true;
    stop = tag.stop();
    return protects || !tag.complete();
}

// Just past the comment, CDATA section or processing instruction that starts
// at lt, where no tag is markup; lt + 1 for anything else, and for one that
// never ends, so that a method after an unended "<!--" is still seen.
const char *past_markup_section(const char *lt, const char *end) {
    static constexpr std::pair<std::string_view, std::string_view> k_sections[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    const std::string_view rest(lt, static_cast<size_t>(end - lt));
    for (const auto &[open, close] : k_sections) {
        if (rest.substr(0, open.size()) != open)
            continue;
        size_t at = rest.find(close, open.size());
        return at == std::string_view::npos ? lt + 1 : lt + at + close.size();
    }
    return lt + 1;
}

// True when some EncryptionMethod of the manifest names an algorithm other
// than font obfuscation or cannot be read. A method without an Algorithm
// attribute names none. Each tag is read once, from its '<' to its end.
bool encrypts_content(const member &manifest) {
    const char *end = manifest.end();
    const char *p = manifest.begin();
    while (p < end) {
        const char *lt = find_byte(p, end, '<');
        if (!lt || lt + 1 >= end)
            return false;
        p = lt + 1;
        if (*p == '/' || *p == '?' || *p == '!') {
            p = past_markup_section(lt, end);
            continue;
        }
        if (const char *after = encryption_method_name_end(p, end))
            if (method_protects(after, end, p))
                return true;
    }
    return false;
}

// Where "encryption.xml" first stands in a name, or npos. It is looked for
// through its 'y', which few member names hold, rather than through its
// 'e', which most do.
size_t find_encryption_name(std::string_view name) {
    static constexpr std::string_view k_text = k_encryption_name;
    constexpr size_t k_y = k_text.find('y');
    for (size_t y = name.find('y', k_y); y != std::string_view::npos; y = name.find('y', y + 1))
        if (name.substr(y - k_y, k_text.size()) == k_text)
            return y - k_y;
    return std::string_view::npos;
}

// True when the stored name, as a C string of at most 511 bytes (it ends at
// its first NUL byte), holds "encryption.xml". The first place the text
// stands in the whole name decides: when that one is cut off, so is any
// later one. Few names hold it, so the NUL is looked for only then.
bool names_encryption_manifest(std::string_view name) {
    const size_t at = find_encryption_name(name);
    const size_t end = at + std::strlen(k_encryption_name);
    return at != std::string_view::npos && end <= k_scan_name_size - 1 &&
           name.substr(0, end).find('\0') == std::string_view::npos;
}

// The DRM test: every member whose stored name holds "encryption.xml" is an
// encryption manifest, and the book is protected when one cannot be read or
// encrypts anything but fonts.
bool is_protected(const archive &ar) {
    // A member that several central entries list alike is read once.
    std::set<zip_member_key> read;
    for (size_t i = 0; i < ar.za.count(); ++i) {
        if (!names_encryption_manifest(ar.za.entry(i).name) ||
            !read.insert(member_key(ar.za.entry(i))).second)
            continue;
        member manifest;
        if (!read_index(ar, i, manifest))
            return true;
        as_utf8(manifest);
        if (encrypts_content(manifest))
            return true;
    }
    return false;
}

// ---- container and package document --------------------------------------

// The full-path of the first rootfile into out, or -1 with the message set.
int rootfile_path(const member &container, char *out, size_t out_size) {
    const char *end = container.end();
    const char *tag = eb_find_tag(container.begin(), end, "rootfile");
    if (!tag) {
        eb_set_error("no rootfile in container.xml");
        return -1;
    }
    const char *gt = find_byte(tag, end, '>');
    if (!gt) {
        eb_set_error("malformed rootfile");
        return -1;
    }
    out[0] = '\0';
    if (eb_attr_val(tag, gt, "full-path", out, out_size) != 0 || out[0] == '\0') {
        eb_set_error("rootfile missing full-path");
        return -1;
    }
    return 0;
}

// Reads the member that a path attribute names: as written first, and only
// when no member has that name, as its decoded form. The name that was found
// is left in path.
lookup read_by_attribute(const archive &ar, char *path, size_t path_size, member &out) {
    lookup found = read_member(ar, path, out);
    if (found != lookup::missing)
        return found;
    char alt[k_path_size];
    size_t alt_size = path_size < sizeof alt ? path_size : sizeof alt;
    decoded_path(path, alt, alt_size);
    if (std::strcmp(alt, path) == 0)
        return found;
    if (read_member(ar, alt, out) != lookup::found)
        return found;
    copy_cut(path, path_size, alt);
    return lookup::found;
}

// The package document's text.
struct range {
    const char *begin;
    const char *end;
    size_t size() const { return static_cast<size_t>(end - begin); }
};

// ---- cover member ---------------------------------------------------------

// The member that href names from the package document's folder dir.
void cover_member_path(const char *dir, const char *href, char *out) {
    if (!href[0]) {
        copy_cut(out, k_path_size, dir);
        return;
    }
    if (href[0] == '/') {
        copy_cut(out, k_path_size, href + 1);
        return;
    }
    char joined[k_path_size];
    size_t dir_len = std::strlen(dir);
    bool slash = dir_len && dir[dir_len - 1] != '/';
    copy_cut(joined, sizeof joined, {dir, dir_len});
    size_t n = std::strlen(joined);
    if (slash && n < sizeof joined - 1)
        joined[n++] = '/';
    copy_cut(joined + n, sizeof joined - n, href);

    const char *kept[k_max_segments];
    int count = 0;
    char *save = nullptr;
    for (char *seg = strtok_r(joined, "/", &save); seg && count < k_max_segments;
         seg = strtok_r(nullptr, "/", &save)) {
        if (std::strcmp(seg, ".") == 0)
            continue;
        if (std::strcmp(seg, "..") == 0) {
            if (count)
                --count;
            continue;
        }
        kept[count++] = seg;
    }
    size_t len = 0;
    out[0] = '\0';
    for (int i = 0; i < count && len < k_path_size - 1; ++i) {
        if (i)
            out[len++] = '/';
        copy_cut(out + len, k_path_size - len, kept[i]);
        len += std::strlen(out + len);
    }
    out[len] = '\0';
}

const char *mime_of(const unsigned char *b, size_t n) {
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8)
        return "image/jpeg";
    if (n >= 8 && b[0] == 0x89 && b[1] == 0x50)
        return "image/png";
    return "application/octet-stream";
}

// The member that href names: as written first and, when no member has that
// name, decoded. npos when neither names one.
size_t find_cover_member(const archive &ar, const char *dir, const char *href) {
    char path[k_path_size];
    cover_member_path(dir, href, path);
    size_t index = ar.za.find(path);
    char decoded[k_item_href_size];
    decoded_path(href, decoded, sizeof decoded);
    if (index == zip_archive::npos && std::strcmp(decoded, href) != 0) {
        cover_member_path(dir, decoded, path);
        index = ar.za.find(path);
    }
    return index;
}

// Reads the cover member (see find_cover_member). False when there is none,
// or it is empty.
bool read_cover(const archive &ar, const char *dir, const char *href, member &out) {
    size_t index = find_cover_member(ar, dir, href);
    return index != zip_archive::npos && read_index(ar, index, out) && out.len > 0;
}

// The full record's facts about the cover image it names, from the head of
// the member: it is inflated only as far as the image's header goes.
void note_cover(const archive &ar, const char *dir, full_record &full) {
    if (!full.cover_info.ref)
        return;
    size_t index = find_cover_member(ar, dir, full.cover_info.ref->c_str());
    std::unique_ptr<byte_source> image =
        index == zip_archive::npos ? nullptr : ar.za.member_source(index);
    if (image)
        note_cover_image(full.cover_info, *image);
}

// ---- the reader -----------------------------------------------------------

// Everything after the package document has been read: this never fails.
void read_package(const archive &ar, range doc, const char *dir, eb_meta *meta, int want_cover) {
    c_str href = read_package_fields(doc.begin, doc.end, meta);
    if (!href)
        return;
    meta->has_cover = 1;
    // Without the cover wanted, has_cover says that the book declares one.
    if (!want_cover)
        return;
    member cover;
    if (!read_cover(ar, dir, href.get(), cover)) {
        eb_clear_error();
        meta->has_cover = 0;
        return;
    }
    std::free(meta->cover_data);
    meta->cover_len = cover.len;
    meta->cover_data = reinterpret_cast<unsigned char *>(cover.bytes.release());
    copy_cut(meta->cover_mime, sizeof meta->cover_mime, mime_of(meta->cover_data, meta->cover_len));
}

// The folder X when every member lies under X/ and X/META-INF/container.xml
// exists: a book zipped one folder too deep. "" otherwise.
std::string nested_root(const archive &ar) {
    if (ar.za.count() == 0)
        return {};
    std::string_view first = ar.za.entry(0).name;
    size_t slash = first.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return {};
    std::string prefix(first.substr(0, slash + 1));
    for (size_t i = 1; i < ar.za.count(); ++i)
        if (ar.za.entry(i).name.substr(0, prefix.size()) != prefix)
            return {};
    if (ar.za.find(prefix + k_container) == zip_archive::npos)
        return {};
    return prefix;
}

// The container's rootfile path, with the folder that holds the book when
// the full record may repair a book zipped one folder too deep.
int find_package(const archive &ar, full_record *full, char *opf_path, size_t size) {
    member container;
    std::string root;
    if (read_member(ar, k_container, container) != lookup::found) {
        root = full ? nested_root(ar) : std::string();
        if (root.empty() ||
            read_member(ar, (root + k_container).c_str(), container) != lookup::found) {
            eb_set_error("%s", k_no_container);
            return -1;
        }
        full->repairs.push_back("nested-root");
    }
    as_utf8(container);
    char rootfile[k_rootfile_size];
    if (rootfile_path(container, rootfile, sizeof rootfile) != 0)
        return -1;
    copy_cut(opf_path, size, root + rootfile);
    return 0;
}

// The container, the package document and what it says.
int read_contents(const archive &ar, eb_meta *meta, int want_cover, full_record *full) {
    // The mimetype member is neither required nor checked: many books in the
    // wild lack it or spell it wrongly and read fine.
    char opf_path[k_rootfile_size];
    if (find_package(ar, full, opf_path, sizeof opf_path) != 0)
        return -1;

    char raw_path[k_rootfile_size];
    copy_cut(raw_path, sizeof raw_path, opf_path);
    member opf;
    if (read_by_attribute(ar, opf_path, sizeof opf_path, opf) != lookup::found) {
        eb_set_error("missing zip entry: %s", raw_path);
        return -1;
    }
    const bool was_utf16 = as_utf8(opf);
    char dir[k_rootfile_size];
    const char *slash = std::strrchr(opf_path, '/');
    copy_cut(dir, sizeof dir, {opf_path, slash ? static_cast<size_t>(slash - opf_path) + 1 : 0});

    // A package document declared in a single-byte encoding is read as
    // UTF-8; one stored in UTF-16 already is, whatever it declares.
    c_str utf8;
    size_t utf8_len = 0;
    range doc = !was_utf16 && xml_to_utf8(opf.begin(), opf.len, utf8, utf8_len)
                    ? range{utf8.get(), utf8.get() + utf8_len}
                    : range{opf.begin(), opf.end()};
    read_package(ar, doc, dir, meta, want_cover);
    if (full) {
        opf_record(*full, std::string_view(doc.begin, doc.size()));
        note_cover(ar, dir, *full);
    }
    return 0;
}

} // namespace

namespace quelvant {

// An EPUB book is a ZIP archive, and every ZIP file starts with "PK".
bool sniff_epub(const char *data, size_t len) {
    return starts_like_zip(data, len);
}

int parse_epub(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    replace_str(meta->format, copy_text("epub"));
    archive ar;
    if (!ar.za.open(src)) {
        // A download cut short loses the central directory first; the full
        // record reads such a book from its local headers.
        if (!full || !ar.za.open_local(src)) {
            eb_set_error("%s", k_bad_archive);
            return -1;
        }
        full->repairs.push_back(k_local_headers);
    }
    if (full)
        full->format = "epub";
    if (is_protected(ar)) {
        meta->drm = 1;
        // The package document is never encrypted: the full record reads it
        // all the same, and the book stays protected whatever it finds.
        if (full)
            read_contents(ar, meta, want_cover, full);
        eb_set_error("%s", k_drm_message);
        return -1;
    }
    int rc = read_contents(ar, meta, want_cover, full);
    // A repaired book that still cannot be read fails as the unrepaired one
    // does for the book object, with its message.
    if (rc != 0 && full && !full->repairs.empty())
        eb_set_error("%s", full->repairs[0] == k_local_headers ? k_bad_archive : k_no_container);
    return rc;
}

} // namespace quelvant

extern "C" int eb_parse_epub(const char *data, size_t len, eb_meta *meta, int want_cover) {
    return guarded(
        -1, [&] { return read_from_memory<parse_epub>(data, len, meta, want_cover, nullptr); });
}
