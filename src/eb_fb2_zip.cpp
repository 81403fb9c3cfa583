// SPDX-License-Identifier: MIT
// FictionBook books passed around zipped (.fb2.zip, .fbz, or any .zip that
// holds one book): the archive's only book member, a .fb2, is inflated and
// read by the FB2 reader with its encoding rules and DRM markers; the record
// names the member it came from. Folders, __MACOSX/ resource forks, hidden
// files and members that are not books (a readme, a picture) are passed by.
#include "eb_members.h"
#include "eb_readers.h"
#include "eb_record.h"
#include "eb_support.h"
#include "eb_zipread.h"

#include <string>

using namespace quelvant;

namespace {

const char k_encrypted_message[] = "encrypted ZIP archive; will not decrypt";

// The one book member of the archive, or why there is none.
enum class pick { found, no_book, several_books, not_fb2 };

pick only_book(const zip_archive &za, size_t &index) {
    size_t books = 0;
    for (size_t i = 0; i < za.count(); ++i) {
        std::string_view name = za.entry(i).name;
        if (is_skipped_member(name) || !is_book_member(name))
            continue;
        if (++books > 1)
            return pick::several_books;
        index = i;
    }
    if (books == 0)
        return pick::no_book;
    return member_ext(za.entry(index).name) == "fb2" ? pick::found : pick::not_fb2;
}

bool report(pick p) {
    switch (p) {
    case pick::found:
        return true;
    case pick::no_book:
        eb_set_error("ZIP archive holds no FB2 book");
        break;
    case pick::several_books:
        eb_set_error("ZIP archive holds more than one book");
        break;
    case pick::not_fb2:
        eb_set_error("ZIP archive holds a book that is not FB2");
        break;
    }
    return false;
}

// A member name as a message shows it: at most 200 bytes.
int shown_length(std::string_view name) {
    return static_cast<int>(name.size() < 200 ? name.size() : 200);
}

int read_member(const zip_archive &za, size_t index, eb_meta *meta, int want_cover,
                full_record *full) {
    const zip_entry &e = za.entry(index);
    if (e.flags & 1) {
        meta->drm = 1;
        eb_set_error(k_encrypted_message);
        return -1;
    }
    char *bytes = nullptr;
    size_t len = 0;
    za.extract(index, &bytes, &len);
    c_str text(bytes);
    if (!text) {
        eb_set_error("cannot inflate FB2 member: %.*s", shown_length(e.name), e.name.data());
        return -1;
    }
    // Unlike a bare .fb2 file, a member is only taken for a book by its
    // name: what it holds must say it is one.
    if (!sniff_fb2(text.get(), len)) {
        eb_set_error("FB2 member is not a FictionBook document: %.*s", shown_length(e.name),
                     e.name.data());
        return -1;
    }
    if (full)
        full->container = record::container_part{"zip", std::string(e.name)};
    return parse_fb2(text.get(), len, meta, want_cover, full);
}

} // namespace

namespace quelvant {

bool sniff_fb2_zip(const char *data, size_t len) {
    if (!starts_like_zip(data, len))
        return false;
    memory_source src(data, len);
    zip_archive za{0};
    size_t index = 0;
    return za.open(src) && only_book(za, index) == pick::found;
}

int parse_fb2_zip(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    replace_str(meta->format, copy_text("fb2"));
    zip_archive za{EB_MAX_FILE_SIZE};
    if (!za.open(src)) {
        eb_set_error("not a valid ZIP archive");
        return -1;
    }
    size_t index = 0;
    if (!report(only_book(za, index)))
        return -1;
    return read_member(za, index, meta, want_cover, full);
}

} // namespace quelvant
