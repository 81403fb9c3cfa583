// SPDX-License-Identifier: MIT
// Comic archives in RAR (4 and 5), 7z and tar (.cbr, .cb7, .cbt), read
// through libarchive over our positioned reads. libarchive reads an archive
// as a stream of entries, so the pages are listed in one pass (ComicInfo.xml
// read on the way) and the cover, when asked for, in a second one. Which
// archive it is comes from its content, whatever the extension says. Compressed
// tar files are not comics and are refused, and a listing stops once the
// entries passed claim more bytes than a comic of the largest size could
// hold, since skipping the entries of a solid archive means inflating them.
// The full record's cover facts come from the header of the page that was
// first in natural order when the listing passed it (the cover, unless
// ComicInfo.xml marks another, which takes a second pass).
#include "eb_comic.h"
#include "eb_cover_image.h"
#include "eb_libarchive.h"
#include "eb_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

using namespace quelvant;

namespace {

constexpr size_t k_block = 64 * 1024;
// The bytes that the entries of one archive may claim in all.
constexpr uint64_t k_max_expansion = 8ull * EB_MAX_FILE_SIZE;

struct archive_deleter {
    void operator()(archive *a) const noexcept { libarchive().archive_read_free(a); }
};
using archive_ptr = std::unique_ptr<archive, archive_deleter>;

// libarchive's view of a byte_source.
struct source_cursor {
    byte_source *src = nullptr;
    uint64_t pos = 0;
    std::unique_ptr<char[]> block;
};

la_ssize_t read_block(archive *a, void *data, const void **out) {
    auto *c = static_cast<source_cursor *>(data);
    uint64_t left = c->src->size() - c->pos;
    size_t n = left < k_block ? static_cast<size_t>(left) : k_block;
    if (n == 0)
        return 0;
    if (!c->src->read(c->pos, n, c->block.get())) {
        libarchive().archive_set_error(a, EIO, "short read");
        return -1;
    }
    c->pos += n;
    *out = c->block.get();
    return static_cast<la_ssize_t>(n);
}

la_int64_t seek_to(archive *a, void *data, la_int64_t offset, int whence) {
    auto *c = static_cast<source_cursor *>(data);
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(c->pos)
                                        : static_cast<int64_t>(c->src->size());
    int64_t to = base + offset;
    if (to < 0 || static_cast<uint64_t>(to) > c->src->size()) {
        // libarchive gives no reason of its own for a failed seek.
        libarchive().archive_set_error(a, EINVAL,
                                       "the archive is cut short (it points past its end)");
        return ARCHIVE_FATAL;
    }
    c->pos = static_cast<uint64_t>(to);
    return to;
}

la_int64_t skip_ahead(archive *, void *data, la_int64_t request) {
    auto *c = static_cast<source_cursor *>(data);
    uint64_t left = c->src->size() - c->pos;
    uint64_t n = request < 0 ? 0 : static_cast<uint64_t>(request);
    n = n < left ? n : left;
    c->pos += n;
    return static_cast<la_int64_t>(n);
}

// libarchive's message for the last failure on a.
const char *error_of(archive *a) {
    const char *why = libarchive().archive_error_string(a);
    return why && *why ? why : "libarchive gives no reason";
}

// An archive reader over src from its start; null (slot set) when
// libarchive cannot open it. May throw bad_alloc.
archive_ptr open_archive(source_cursor &c, byte_source &src) {
    const archive_api &la = libarchive();
    c.src = &src;
    c.pos = 0;
    if (!c.block)
        c.block.reset(new char[k_block]);
    archive_ptr a(or_throw(la.archive_read_new()));
    la.archive_read_support_format_rar(a.get());
    la.archive_read_support_format_rar5(a.get());
    la.archive_read_support_format_7zip(a.get());
    la.archive_read_support_format_tar(a.get());
    la.archive_read_support_format_zip(a.get());
    la.archive_read_set_callback_data(a.get(), &c);
    la.archive_read_set_read_callback(a.get(), read_block);
    la.archive_read_set_seek_callback(a.get(), seek_to);
    la.archive_read_set_skip_callback(a.get(), skip_ahead);
    if (la.archive_read_open1(a.get()) != ARCHIVE_OK) {
        eb_set_error("not a comic archive libarchive can open (%s)", error_of(a.get()));
        return nullptr;
    }
    return a;
}

bool says_encrypted(archive *a) {
    const char *why = libarchive().archive_error_string(a);
    return libarchive().archive_read_has_encrypted_entries(a) > 0 ||
           (why && (std::strstr(why, "ncrypt") || std::strstr(why, "assphrase")));
}

// The entry's data, at most cap bytes; false when it is longer or damaged.
bool read_data(archive *a, size_t cap, std::string &out) {
    char buf[16384];
    for (;;) {
        la_ssize_t n = libarchive().archive_read_data(a, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0 || out.size() + static_cast<size_t>(n) > cap)
            return false;
        out.append(buf, static_cast<size_t>(n));
    }
}

const char *entry_name(archive_entry *e) {
    const char *name = libarchive().archive_entry_pathname_utf8(e);
    return name ? name : libarchive().archive_entry_pathname(e);
}

enum class listing { done, encrypted, damaged, too_large };

// The bytes of the entry that `a` stands at, as libarchive inflates them.
class entry_source final : public forward_source {
  public:
    entry_source(archive *a, uint64_t size) : forward_source(size), a_(a) {}

  protected:
    size_t produce(char *out, size_t cap) noexcept override {
        la_ssize_t n = libarchive().archive_read_data(a_, out, cap);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

  private:
    archive *a_;
};

// The type and size of the image that `a` stands at, from its first bytes.
void note_entry_image(archive *a, archive_entry *e, record::cover &facts) {
    la_int64_t size = libarchive().archive_entry_size(e);
    entry_source image(a, size > 0 ? static_cast<uint64_t>(size) : EB_MAX_FILE_SIZE);
    facts = {};
    note_cover_image(facts, image);
}

// The facts of the page first in natural order among those listed so far.
struct first_page {
    std::optional<size_t> handle;
    record::cover facts;
};

// Lists the entries; the facts of the first page go to `first` unless null.
listing list_entries(archive *a, comic_pages &pages, first_page *first) {
    const archive_api &la = libarchive();
    archive_entry *e = nullptr;
    uint64_t claimed = 0;
    for (size_t index = 0;; ++index) {
        int rc = la.archive_read_next_header(a, &e);
        if (rc == ARCHIVE_EOF)
            return listing::done;
        if (rc < ARCHIVE_WARN)
            return says_encrypted(a) ? listing::encrypted : listing::damaged;
        if (la.archive_entry_is_encrypted(e))
            return listing::encrypted;
        claimed += static_cast<uint64_t>(std::max<la_int64_t>(la.archive_entry_size(e), 0));
        if (claimed > k_max_expansion)
            return listing::too_large;
        const char *name = entry_name(e);
        if (!name || la.archive_entry_filetype(e) != AE_IFREG)
            continue;
        if (pages.add(name, index) && first) {
            first->handle = index;
            note_entry_image(a, e, first->facts);
        }
        std::string text;
        if (pages.wants_comic_info(name) && read_data(a, k_max_comic_info, text))
            pages.set_comic_info(std::move(text), name);
    }
}

struct archive_type {
    const char *format;
    const char *archive;
};

archive_type type_of(archive *a) {
    switch (libarchive().archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
        return {"cbr", "rar"};
    case ARCHIVE_FORMAT_7ZIP:
        return {"cb7", "7z"};
    case ARCHIVE_FORMAT_ZIP:
        return {"cbz", "zip"};
    default:
        return {"cbt", "tar"};
    }
}

int report(listing l, archive *a, eb_meta *meta) {
    switch (l) {
    case listing::done:
        return 0;
    case listing::encrypted:
        meta->drm = 1;
        eb_set_error("%s", k_comic_password_message);
        break;
    case listing::damaged:
        eb_set_error("damaged comic archive (%s)", error_of(a));
        break;
    case listing::too_large:
        eb_set_error("comic archive claims more than %llu bytes",
                     static_cast<unsigned long long>(k_max_expansion));
        break;
    }
    return -1;
}

// A second reader over src, standing at entry number `index`; null when
// there is no such entry (or the archive cannot be opened again).
archive_ptr open_at_entry(source_cursor &c, byte_source &src, size_t index, archive_entry *&e) {
    archive_ptr a = open_archive(c, src);
    for (size_t i = 0; a && libarchive().archive_read_next_header(a.get(), &e) >= ARCHIVE_WARN; ++i)
        if (i == index)
            return a;
    return nullptr;
}

// The cover page's real type and size into the record: those of the first
// page, or read in a second pass when ComicInfo marks another page.
void note_cover_facts(byte_source &src, const comic_pages &pages, const first_page &first,
                      record::cover &cover) {
    std::optional<size_t> index = pages.cover_handle();
    if (!index)
        return;
    record::cover facts = first.facts;
    if (index != first.handle) {
        source_cursor c;
        archive_entry *e = nullptr;
        archive_ptr a = open_at_entry(c, src, *index, e);
        if (!a)
            return;
        note_entry_image(a.get(), e, facts);
    }
    cover.type = facts.type;
    cover.width = facts.width;
    cover.height = facts.height;
}

// The second pass: the data of the cover page.
int read_cover(byte_source &src, const comic_pages &pages, eb_meta *meta) {
    std::optional<size_t> index = pages.cover_handle();
    if (!index)
        return 0;
    source_cursor c;
    archive_entry *e = nullptr;
    archive_ptr a = open_at_entry(c, src, *index, e);
    std::string bytes;
    if (!a || !read_data(a.get(), EB_MAX_FILE_SIZE, bytes)) {
        eb_set_error("cannot read cover page of comic archive");
        return -1;
    }
    c_str copy = copy_text(bytes);
    pages.set_cover(meta, copy.release(), bytes.size());
    return 0;
}

} // namespace

namespace quelvant {

bool sniff_comic_archive(const char *data, size_t len) {
    auto starts = [&](const char *magic, size_t n) {
        return len >= n && std::memcmp(data, magic, n) == 0;
    };
    return starts("Rar!\x1a\x07", 6) || starts("7z\xbc\xaf\x27\x1c", 6) ||
           (len >= 262 && std::memcmp(data + 257, "ustar", 5) == 0);
}

int parse_comic_archive(byte_source &src, eb_meta *meta, int want_cover, full_record *full) {
    replace_str(meta->format, copy_text("comic"));
    std::string why;
    if (!load_libarchive(why)) {
        eb_set_error("cannot read RAR, 7z or tar comic archives: %s", why.c_str());
        return -1;
    }
    source_cursor c;
    archive_ptr a = open_archive(c, src);
    if (!a)
        return -1;
    comic_pages pages;
    first_page first;
    listing l = list_entries(a.get(), pages, full ? &first : nullptr);
    archive_type type = type_of(a.get());
    pages.finish(meta, full, type.format, type.archive);
    if (report(l, a.get(), meta) != 0)
        return -1;
    a.reset();
    if (full)
        note_cover_facts(src, pages, first, full->cover_info);
    return want_cover ? read_cover(src, pages, meta) : 0;
}

} // namespace quelvant
