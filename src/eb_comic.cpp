// SPDX-License-Identifier: MIT
#include "eb_comic.h"
#include "eb_members.h"
#include "eb_record.h"
#include "eb_record_readers.h"
#include "eb_support.h"

#include <algorithm>
#include <strings.h>

namespace quelvant {

// Gathers an archive's pages while a reader lists its members, then fills in the record and picks
// the cover. Listing goes through add and wants_comic_info; finish then sorts the pages and sets
// cover_, which cover_handle and set_cover depend on. Handles travel with their pages, so they
// still name the reader's members after the sort.
const char k_comic_password_message[] = "password-protected comic archive; will not decrypt";

namespace {

bool is_comic_info(std::string_view name) {
    std::string_view base = member_base(name);
    return base.size() == 13 && strncasecmp(base.data(), "ComicInfo.xml", 13) == 0;
}

} // namespace

bool comic_pages::add(std::string_view name, size_t handle) {
    if (is_skipped_member(name) || !is_image_member(name))
        return false;
    pages_.push_back({std::string(name), handle});
    // On a tie the earlier page stays first, as it does in the stable sort of finish.
    if (first_ && !natural_less(name, pages_[*first_].name))
        return false;
    first_ = pages_.size() - 1;
    return true;
}

bool comic_pages::wants_comic_info(std::string_view name) const {
    if (is_skipped_member(name) || !is_comic_info(name))
        return false;
    bool at_top = member_base(name).size() == name.size();
    // With "a/ComicInfo.xml" listed before "ComicInfo.xml", both are wanted and the second
    // replaces the first; after that no other is.
    return !comic_info_ || (at_top && !comic_info_at_top_);
}

void comic_pages::set_comic_info(std::string text, std::string_view name) {
    comic_info_ = std::move(text);
    comic_info_at_top_ = member_base(name).size() == name.size();
}

void comic_pages::finish(eb_meta *meta, full_record *full, const char *format,
                         const char *archive) {
    replace_str(meta->format, copy_text(format));
    // Must come before the cover is chosen, since *front is used as an index into the sorted
    // pages; first_ no longer matches afterwards.
    std::stable_sort(pages_.begin(), pages_.end(),
                     [](const page &a, const page &b) { return natural_less(a.name, b.name); });
    // Without a full record ComicInfo is still read, for the cover it marks.
    record::book scratch;
    record::book &b = full ? static_cast<record::book &>(*full) : scratch;
    b.format = format;
    record::comic_part &c = b.comic.emplace();
    c.archive = archive;
    c.pages = static_cast<long>(pages_.size());
    std::optional<size_t> front;
    if (comic_info_)
        front = comicinfo_record(b, *comic_info_);
    if (b.title)
        replace_str(meta->title, copy_text(*b.title));
    if (pages_.empty())
        return;
    // With 20 pages, a front of 19 is the last page, while 20 falls back to page 0.
    bool marked = front && *front < pages_.size();
    cover_ = marked ? *front : 0;
    meta->has_cover = 1;
    b.cover_info.source = marked ? "comicinfo-frontcover" : "first-page";
    b.cover_info.ref = b.line("cover", pages_[*cover_].name);
    b.cover_info.media_type = image_media_type(pages_[*cover_].name);
}

std::optional<size_t> comic_pages::cover_handle() const {
    if (!cover_)
        return std::nullopt;
    return pages_[*cover_].handle;
}

void comic_pages::set_cover(eb_meta *meta, char *bytes, size_t len) const {
    // meta owns bytes from here on. cover_ is dereferenced unchecked below, so cover_handle must
    // have returned a value.
    std::free(meta->cover_data);
    meta->cover_data = reinterpret_cast<unsigned char *>(bytes);
    meta->cover_len = len;
    copy_cut(meta->cover_mime, sizeof meta->cover_mime, image_media_type(pages_[*cover_].name));
}

} // namespace quelvant
