// SPDX-License-Identifier: MIT
#include "archive_gen.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace ebgen {

namespace {

// Packs a list of named byte strings into one ZIP, 7z or tar archive held in memory.
// libarchive_archive picks the format, then sends the files through write_file one by one, while
// libarchive hands its output blocks to append. The two deleters release libarchive's objects on
// early returns too. A failed step gives an empty string, not half an archive.
struct writer_deleter {
    void operator()(archive *a) const { archive_write_free(a); }
};
struct entry_deleter {
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

// Returning n reports the whole block as taken; a smaller count would make libarchive offer the
// rest again.
la_ssize_t append(archive *, void *out, const void *bytes, size_t n) {
    static_cast<std::string *>(out)->append(static_cast<const char *>(bytes), n);
    return static_cast<la_ssize_t>(n);
}

bool set_format(archive *a, archive_kind kind, const std::string &password) {
    switch (kind) {
    case archive_kind::zip:
        if (archive_write_set_format_zip(a) != ARCHIVE_OK)
            return false;
        // The option addresses the zip format by name, so the format must be set first.
        if (!password.empty())
            return archive_write_set_options(a, "zip:encryption=zipcrypt") == ARCHIVE_OK &&
                   archive_write_set_passphrase(a, password.c_str()) == ARCHIVE_OK;
        return true;
    case archive_kind::seven_zip:
        return archive_write_set_format_7zip(a) == ARCHIVE_OK;
    case archive_kind::tar:
        return archive_write_set_format_pax_restricted(a) == ARCHIVE_OK;
    }
    return false;
}

bool write_file(archive *a, const archive_file &f) {
    std::unique_ptr<archive_entry, entry_deleter> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), f.name.c_str());
    // The header carries the size, so it must be set before archive_write_header.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(f.data.size()));
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    if (archive_write_header(a, e.get()) != ARCHIVE_OK)
        return false;
    return f.data.empty() || archive_write_data(a, f.data.data(), f.data.size()) ==
                                 static_cast<la_ssize_t>(f.data.size());
}

} // namespace

std::string libarchive_archive(archive_kind kind, const std::vector<archive_file> &files,
                               const std::string &password) {
    // Declared before the writer so that it outlives it: freeing a writer that is still open can
    // call append with this string.
    std::string out;
    std::unique_ptr<archive, writer_deleter> a(archive_write_new());
    if (!a || !set_format(a.get(), kind, password))
        return {};
    // A value of 1 leaves the last block unpadded.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open(a.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK)
        return {};
    for (const archive_file &f : files)
        if (!write_file(a.get(), f))
            return {};
    // Closing writes what follows the last member, such as a ZIP's central directory, so it must
    // precede the return.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return {};
    return out;
}

} // namespace ebgen
