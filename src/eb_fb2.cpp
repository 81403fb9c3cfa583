// SPDX-License-Identifier: MIT
// FictionBook 2 reader. An FB2 book is one XML document: the description's
// title-info block holds the title, authors, language, series and cover page,
// and binary elements carry the images in Base64. The document is never built
// into a tree; the tolerant scanner pulls out the few elements needed, so a
// damaged book still yields whatever can be found in it.
//
// What is read, and from where:
//
//   title         first book-title inside the first title-info block
//   author        first author of that block: first-, middle- and last-name
//                 joined by spaces, or the nickname when those are all empty
//   language      first lang inside the block
//   series        name and number attributes of the block's first sequence
//   cover         the binary whose id the block's coverpage image refers to
//
// Only the lower-case title-info is a block, except that the author is also
// looked for in a capitalised Title-info, which some converters write.
#include "eb_fb2.h"
#include "eb_charset.h"
#include "eb_cover_image.h"
#include "eb_fb2_marker.h"
#include "eb_markup.h"
#include "eb_readers.h"
#include "eb_record_readers.h"
#include "eb_support.h"

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

using namespace quelvant;

namespace {

// Fixed buffers; longer values are cut to the size minus one.
constexpr size_t k_sequence_name_size = 256;
constexpr size_t k_sequence_number_size = 64;
constexpr size_t k_cover_ref_size = 256;
constexpr size_t k_binary_id_size = 256;
constexpr size_t k_content_type_size = 128;

const char k_drm_message[] = "DRM/encrypted FB2 detected; will not decrypt";

// A byte range of the document, end exclusive.
struct span {
    const char *begin = nullptr;
    const char *end = nullptr;
    explicit operator bool() const { return begin != nullptr; }
    size_t size() const { return static_cast<size_t>(end - begin); }
};

// The first element called name in [begin, end), from its start tag to just
// past its matching end tag. `closed` tells whether that end tag exists;
// without it the element runs to `end`.
struct element {
    span range;
    bool closed = false;
};

element find_element(const char *begin, const char *end, const char *name) {
    element e;
    e.range.begin = eb_find_tag(begin, end, name);
    if (!e.range.begin)
        return e;
    const char *close = eb_find_close(e.range.begin + 1, end, name);
    e.closed = close != nullptr;
    e.range.end = close ? close : end;
    return e;
}

// The first title-info element, and in it the first start tag of each
// element a field is read from, each what eb_find_tag finds in the element,
// from one walk over its tags.
struct title_info {
    element block;
    const char *book_title = nullptr, *lang = nullptr, *author = nullptr, *sequence = nullptr,
               *coverpage = nullptr;
};

title_info find_title_info(const char *begin, const char *end) {
    title_info t;
    t.block = find_element(begin, end, "title-info");
    if (!t.block.range)
        return t;
    struct wanted {
        std::string_view name;
        const char **at;
    } fields[] = {{"book-title", &t.book_title},
                  {"lang", &t.lang},
                  {"author", &t.author},
                  {"sequence", &t.sequence},
                  {"coverpage", &t.coverpage}};
    size_t left = std::size(fields);
    const char *block_end = t.block.range.end;
    for (const char *p = t.block.range.begin, *lt; left && (lt = find_byte(p, block_end, '<'));
         p = lt + 1)
        for (wanted &f : fields)
            if (!*f.at && is_start_tag(lt, block_end, f.name.data(), f.name.size())) {
                *f.at = lt;
                --left;
            }
    return t;
}

// Element text of the element whose start tag is at `tag` (found in the
// title-info block as the first of its name), to the end of the block when it
// is not closed; NULL when there is no such tag or no text.
c_str title_info_field(const title_info &t, const char *tag, const char *name) {
    if (!tag)
        return nullptr;
    return tag_text(tag, static_cast<size_t>(t.block.range.end - tag), name);
}

// The block the author is taken from: title-info (found already, as block),
// or a capitalised Title-info when there is no lower-case one, closed by an
// end tag of either spelling.
span author_block(const char *begin, const char *end, const element &block) {
    if (block.range && block.closed)
        return block.range;
    span b;
    b.begin = eb_find_tag(begin, end, "title-info");
    if (!b.begin)
        b.begin = eb_find_tag(begin, end, "Title-info");
    if (!b.begin)
        return b;
    const char *close = eb_find_close(b.begin + 1, end, "title-info");
    if (!close)
        close = eb_find_close(b.begin + 1, end, "Title-info");
    b.end = close ? close : end;
    return b;
}

bool is_empty(const char *s) {
    return !s || !*s;
}

// The first author's name, or null.
c_str author_name(span author) {
    c_str first = tag_text(author.begin, author.size(), "first-name");
    c_str middle = tag_text(author.begin, author.size(), "middle-name");
    c_str last = tag_text(author.begin, author.size(), "last-name");
    c_str nick = tag_text(author.begin, author.size(), "nickname");
    owned_buf name;
    for (const char *part : {first.get(), middle.get(), last.get()}) {
        if (is_empty(part))
            continue;
        if (name.size() > 0)
            name.append(" ");
        name.append(part);
    }
    if (name.size() == 0)
        return is_empty(nick.get()) ? nullptr : std::move(nick);
    return name.release();
}

void read_author(const char *begin, const char *end, const title_info &t, eb_meta *meta) {
    span block = author_block(begin, end, t.block);
    if (!block)
        return;
    // The block is title-info itself when that is closed.
    const char *tag =
        t.block.range && t.block.closed ? t.author : eb_find_tag(block.begin, block.end, "author");
    if (!tag)
        return;
    const char *close = eb_find_close(tag + 1, block.end, "author");
    replace_str(meta->author, author_name({tag, close ? close : block.end}));
}

void read_series(const char *begin, const char *end, const title_info &t, eb_meta *meta) {
    span range = t.block.range ? t.block.range : span{begin, end};
    const char *tag = t.block.range ? t.sequence : eb_find_tag(range.begin, range.end, "sequence");
    const char *tag_end = tag ? find_byte(tag, range.end, '>') : nullptr;
    if (!tag_end)
        return;
    char name[k_sequence_name_size];
    char number[k_sequence_number_size];
    eb_attr_val(tag, tag_end, "name", name, sizeof name);
    eb_attr_val(tag, tag_end, "number", number, sizeof number);
    replace_str(meta->series, decoded_copy(name, std::strlen(name)));
    replace_str(meta->series_index, decoded_copy(number, std::strlen(number)));
}

// The id that the cover page's image refers to, into id; false when the
// book names no cover. block is the text's first title-info element, page
// the first coverpage start tag in it.
bool cover_id(const element &block, const char *page, const char *end,
              char (&id)[k_cover_ref_size]) {
    if (!block.range || !block.closed || !page)
        return false;
    const char *page_end = eb_find_close(page + 1, end, "coverpage");
    const char *image = eb_find_tag(page, page_end ? page_end : end, "image");
    const char *image_end = image ? find_byte(image, end, '>') : nullptr;
    if (!image_end)
        return false;
    char ref[k_cover_ref_size];
    if (eb_attr_val(image, image_end, "l:href", ref, sizeof ref) != 0 &&
        eb_attr_val(image, image_end, "xlink:href", ref, sizeof ref) != 0 &&
        eb_attr_val(image, image_end, "href", ref, sizeof ref) != 0)
        return false;
    const char *target = ref[0] == '#' ? ref + 1 : ref;
    // "#" alone names no element: no binary can be meant.
    if (!*target)
        return false;
    std::memmove(id, target, std::strlen(target) + 1);
    return true;
}

bool cover_id(const char *begin, const char *end, char (&id)[k_cover_ref_size]) {
    const element block = find_element(begin, end, "title-info");
    const char *page =
        block.range ? eb_find_tag(block.range.begin, block.range.end, "coverpage") : nullptr;
    return cover_id(block, page, end, id);
}

// The first binary element whose id is exactly `id`: its encoded text, and
// its content type into `type`. No element, or no end tag: a null span.
span find_binary(const char *begin, const char *end, const char *id,
                 char (&type)[k_content_type_size]) {
    const char *p = begin;
    while (const char *tag = eb_find_tag(p, end, "binary")) {
        const char *tag_end = find_byte(tag, end, '>');
        if (!tag_end)
            return {};
        char tag_id[k_binary_id_size];
        eb_attr_val(tag, tag_end, "id", tag_id, sizeof tag_id);
        if (std::strcmp(tag_id, id) != 0) {
            p = tag_end + 1;
            continue;
        }
        eb_attr_val(tag, tag_end, "content-type", type, sizeof type);
        const char *content = tag_end + 1;
        if (tag_end[-1] == '/')
            return {content, content}; // <binary .../> has no content
        const char *close = eb_find_close(content, end, "binary");
        if (!close)
            return {};
        return {content, content_end(close)};
    }
    return {};
}

void read_cover(const char *begin, const char *end, const char *id, eb_meta *meta) {
    char type[k_content_type_size];
    span text = find_binary(begin, end, id, type);
    if (!text)
        return;
    size_t n = 0;
    // The decoder's only null result is exhausted memory.
    c_ptr<unsigned char> bytes(or_throw(eb_b64_decode(text.begin, text.size(), &n)));
    if (n == 0) {
        meta->has_cover = 0;
        return;
    }
    const char *mime = type;
    if (!type[0])
        mime =
            n >= 3 && bytes.get()[0] == 0xFF && bytes.get()[1] == 0xD8 ? "image/jpeg" : "image/png";
    std::free(meta->cover_data);
    meta->cover_data = bytes.release();
    meta->cover_len = n;
    copy_cut(meta->cover_mime, sizeof meta->cover_mime, mime);
}

// The binary called id: its content type ("" when it has none) and its
// Base64 text.
struct binary_found {
    bool found = false;
    std::string type;
    std::string_view text;
    // Not found because the walk reached the start of the text it was given
    // (of a part of the document, the binaries before it may hold it).
    bool reached_start = false;
};

// The binary called id, looked for from the end of the document, where FB2
// keeps its binaries: the walk goes back over binary elements only (their
// Base64 holds no '<'), so it costs what the binaries cost, not the body. Not
// found when the binaries end before it.
binary_found binary_from_end(const char *begin, const char *end, const char *id) {
    binary_found at_start;
    at_start.reached_start = true;
    const char *p = end;
    // The tag met last, which closes the element whose start tag comes next.
    const char *later = end;
    for (; p > begin; later = p) {
        const char *lt =
            static_cast<const char *>(memrchr(begin, '<', static_cast<size_t>(p - begin)));
        if (!lt)
            return at_start;
        p = lt;
        std::string_view tag(lt, static_cast<size_t>(end - lt));
        if (tag.starts_with("</binary") || tag.starts_with("</FictionBook") ||
            tag.starts_with("</fictionbook"))
            continue;
        if (!tag.starts_with("<binary"))
            return {};
        const char *gt = find_byte(lt, later, '>');
        char tag_id[k_binary_id_size] = "", type[k_content_type_size] = "";
        if (!gt)
            continue;
        eb_attr_val(lt, gt, "id", tag_id, sizeof tag_id);
        if (std::strcmp(tag_id, id) != 0)
            continue;
        eb_attr_val(lt, gt, "content-type", type, sizeof type);
        return {true, type, std::string_view(gt + 1, static_cast<size_t>(later - gt - 1))};
    }
    return at_start;
}

// Where the full record's cover comes from: the binary's id and its declared
// content type, and the image's own type and size (the binary is found, and
// only as much of it decoded as the image's header needs).
void describe_cover(std::string_view binaries, const char *id, full_record &full) {
    full.cover_info.source = "fb2-coverpage";
    full.cover_info.ref = full.line("cover", id);
    binary_found binary = binary_from_end(binaries.data(), binaries.data() + binaries.size(), id);
    if (!binary.type.empty())
        full.cover_info.media_type = full.line("cover", binary.type);
    if (binary.found) {
        base64_source image(binary.text);
        note_cover_image(full.cover_info, image);
    }
}

} // namespace

namespace quelvant {

// A text with a start tag near its beginning (or an XML declaration) that
// names a FictionBook root anywhere before its first NUL byte.
bool sniff_fb2(const char *data, size_t len) {
    if (len < 5)
        return false;
    size_t head = len < 64 ? len : 64;
    if (std::strncmp(data, "<?xml", 5) != 0 && !std::memchr(data, '<', head))
        return false;
    return std::strstr(data, "<FictionBook") || std::strstr(data, "<fictionbook");
}

std::string_view fb2_utf8_text(const char *data, size_t len, c_str &copy) {
    size_t copy_len = 0;
    if (utf16_to_utf8(data, len, copy, copy_len) || xml_to_utf8(data, len, copy, copy_len))
        return {copy.get(), copy_len};
    return {data, len};
}

int refuse_encrypted_fb2(eb_meta *meta) {
    meta->drm = 1;
    eb_set_error(k_drm_message);
    return -1;
}

int read_fb2_description(const char *text, size_t n, eb_meta *meta, int want_cover,
                         full_record *full, std::string_view binaries) {
    const char *end = text + n;
    // The fields are read from the first title-info (the author also from a
    // capitalised one).
    const title_info t = find_title_info(text, end);
    replace_str(meta->title, title_info_field(t, t.book_title, "book-title"));
    read_author(text, end, t, meta);
    replace_str(meta->language, title_info_field(t, t.lang, "lang"));
    read_series(text, end, t, meta);
    if (full)
        fb2_record(*full, text, n);

    char id[k_cover_ref_size];
    if (!cover_id(t.block, t.coverpage, end, id))
        return 0;
    // A declared cover counts even unread: with want_cover 0 its binary is
    // not looked for.
    meta->has_cover = 1;
    if (full)
        describe_cover(binaries.data() ? binaries : std::string_view(text, n), id, *full);
    if (want_cover)
        read_cover(text, end, id, meta);
    return 0;
}

bool fb2_head_holds_description(const char *text, size_t head, bool record) {
    // Every search of the reading that may run past the element it looks in
    // must end, in the head, this far before its end: the scans look a few
    // bytes past a tag's name.
    constexpr size_t k_margin = 64;
    const char *end = text + head;
    auto well_inside = [&](const char *p) { return p && p + k_margin <= end; };
    auto closed_inside = [&](const element &e) {
        return e.range && e.closed && well_inside(e.range.end);
    };
    element block = find_element(text, end, "title-info");
    if (!closed_inside(block))
        return false;
    // The full record reads the description element (or the text up to the
    // body, when it is not closed).
    if (record && !closed_inside(find_element(text, end, "description")))
        return false;
    // cover_id looks for the cover page's end to the document's end; its
    // image lies before that end, whose '>' then ends the search for the
    // image's own '>'.
    const char *page = eb_find_tag(block.range.begin, block.range.end, "coverpage");
    return !page || well_inside(eb_find_close(page + 1, end, "coverpage"));
}

bool fb2_tail_holds_cover(const char *head, size_t head_len, std::string_view tail) {
    char id[k_cover_ref_size];
    if (!cover_id(head, head + head_len, id))
        return true;
    return !binary_from_end(tail.data(), tail.data() + tail.size(), id).reached_start;
}

int parse_fb2(const char *data, size_t len, eb_meta *meta, int want_cover, full_record *full) {
    replace_str(meta->format, copy_text("fb2"));
    // A book stored in UTF-16, or declared in a single-byte code page, is
    // read in a UTF-8 copy, so that its texts reach the record as UTF-8.
    c_str copy;
    const std::string_view text = fb2_utf8_text(data, len, copy);
    // Searched up to a NUL (the loader's, or the copy's).
    if (has_fb2_encryption_marker(text.data(), text.size()))
        return refuse_encrypted_fb2(meta);
    return read_fb2_description(text.data(), text.size(), meta, want_cover, full);
}

} // namespace quelvant

extern "C" int eb_parse_fb2(const char *data, size_t len, eb_meta *meta, int want_cover) {
    return guarded(-1, [&] { return parse_fb2(data, len, meta, want_cover, nullptr); });
}
