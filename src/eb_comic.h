// SPDX-License-Identifier: MIT
// What every comic archive reader shares once it has listed its members:
// the pages in their natural order, ComicInfo.xml read into the record, and
// the cover chosen (the page ComicInfo marks FrontCover, else the first).
#ifndef QUELVANT_EB_COMIC_H
#define QUELVANT_EB_COMIC_H

#include "eb_readers.h"

#include <optional>
#include <string>
#include <vector>

namespace quelvant {

// The largest ComicInfo.xml read; a larger one is passed by.
constexpr size_t k_max_comic_info = 16u << 20;

extern const char k_comic_password_message[];

// The members of one archive as a comic reader sees them.
class comic_pages {
  public:
    // Takes a member name (skipped members and non-images are ignored) with
    // the reader's handle for it; true when it is a page that comes before
    // every page taken so far in natural order.
    bool add(std::string_view name, size_t handle);
    // True for the archive's ComicInfo.xml: the first one at the top, else
    // the first one anywhere.
    bool wants_comic_info(std::string_view name) const;
    void set_comic_info(std::string text, std::string_view name);

    // Sorts the pages, reads ComicInfo into full (when not null) and picks
    // the cover. format is the record's format ("cbz", "cbr"...), archive
    // the comic part's archive type.
    void finish(eb_meta *meta, full_record *full, const char *format, const char *archive);

    // The cover page: its reader's handle; nullopt when there is no page.
    std::optional<size_t> cover_handle() const;
    // Takes the cover's bytes (C allocation) into meta.
    void set_cover(eb_meta *meta, char *bytes, size_t len) const;

  private:
    struct page {
        std::string name;
        size_t handle;
    };
    std::vector<page> pages_;
    std::optional<size_t> first_; // in pages_, before they are sorted
    std::optional<std::string> comic_info_;
    bool comic_info_at_top_ = false;
    std::optional<size_t> cover_;
};

} // namespace quelvant

#endif
