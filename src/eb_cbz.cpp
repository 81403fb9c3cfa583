// SPDX-License-Identifier: MIT
// Comic book ZIP archives (.cbz), read by our own ZIP reader: the central
// directory lists the pages, ComicInfo.xml and the cover page are the only
// members inflated.
#include "eb_comic.h"
#include "eb_cover_image.h"
#include "eb_members.h"
#include "eb_support.h"
#include "eb_zipread.h"

using namespace quelvant;

namespace {

void read_comic_info(const zip_archive &za, size_t i, comic_pages &pages) {
    const zip_entry &e = za.entry(i);
    if (e.uncomp_size > k_max_comic_info || (e.flags & 1))
        return;
    char *bytes = nullptr;
    size_t len = 0;
    // A damaged ComicInfo.xml leaves the comic without its metadata.
    if (za.extract(i, &bytes, &len)) {
        c_str owned(bytes);
        pages.set_comic_info(std::string(owned.get(), len), e.name);
    }
}

// Lists the pages and reads ComicInfo.xml; true when some member is
// encrypted.
bool list_members(const zip_archive &za, comic_pages &pages) {
    bool encrypted = false;
    for (size_t i = 0; i < za.count(); ++i) {
        const zip_entry &e = za.entry(i);
        if (is_skipped_member(e.name))
            continue;
        encrypted = encrypted || (e.flags & 1);
        pages.add(e.name, i);
        if (pages.wants_comic_info(e.name))
            read_comic_info(za, i, pages);
    }
    return encrypted;
}

// The cover page's real type and size, from its first bytes.
void note_cover_facts(const zip_archive &za, const comic_pages &pages, full_record *full) {
    std::optional<size_t> i = pages.cover_handle();
    if (!full || !i || (za.entry(*i).flags & 1))
        return;
    if (std::unique_ptr<byte_source> image = za.member_source(*i))
        note_cover_image(full->cover_info, *image);
}

int read_cover(const zip_archive &za, const comic_pages &pages, eb_meta *meta) {
    std::optional<size_t> i = pages.cover_handle();
    if (!i)
        return 0;
    char *bytes = nullptr;
    size_t len = 0;
    if (!za.extract(*i, &bytes, &len)) {
        std::string_view name = za.entry(*i).name;
        eb_set_error("cannot inflate cover page: %.*s",
                     static_cast<int>(std::min<size_t>(name.size(), 200)), name.data());
        return -1;
    }
    pages.set_cover(meta, bytes, len);
    return 0;
}

// The members that make a ZIP archive a publication rather than a comic,
// wherever they lie (an EPUB zipped one folder too deep is still one).
bool is_publication_member(std::string_view name) {
    std::string_view base = member_base(name);
    if (base == "mimetype" || base == "container.xml")
        return true;
    std::string ext = member_ext(name);
    return ext == "opf" || ext == "xhtml" || ext == "html" || ext == "htm" || ext == "ncx";
}

} // namespace

namespace quelvant {

// A ZIP archive of images that is no EPUB and holds no book.
bool sniff_comic_zip(const char *data, size_t len) {
    if (!starts_like_zip(data, len))
        return false;
    memory_source src(data, len);
    zip_archive za{0};
    if (!za.open(src))
        return false;
    bool images = false;
    for (size_t i = 0; i < za.count(); ++i) {
        std::string_view name = za.entry(i).name;
        if (is_publication_member(name))
            return false;
        if (is_skipped_member(name))
            continue;
        if (is_book_member(name))
            return false;
        images = images || is_image_member(name);
    }
    return images;
}

int parse_comic_zip(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    replace_str(meta->format, copy_text("cbz"));
    zip_archive za{EB_MAX_FILE_SIZE};
    if (!za.open(src)) {
        eb_set_error("not a valid ZIP archive");
        return -1;
    }
    comic_pages pages;
    bool encrypted = list_members(za, pages);
    pages.finish(meta, full, "cbz", "zip");
    note_cover_facts(za, pages, full);
    if (encrypted) {
        meta->drm = 1;
        eb_set_error("%s", k_comic_password_message);
        return -1;
    }
    return want_cover ? read_cover(za, pages, meta) : 0;
}

} // namespace quelvant
