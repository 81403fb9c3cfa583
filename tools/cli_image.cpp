// SPDX-License-Identifier: MIT
#include "cli_image.h"

#include "cli_fs.h"
#include "cli_json.h"
#include "cli_walk.h"
#include "quelvant_ebook.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qcli {

// Releases image bytes obtained from the library, describes an image in one line, and replaces a
// file by way of a temporary one. replace_file has write_all fill the temporary file, while a
// guard stays responsible for that file until the rename has succeeded.
library_bytes::~library_bytes() {
    ebook_free_string(reinterpret_cast<char *>(data_));
}

std::string image_summary(std::string_view bytes, const std::string &mime) {
    std::string size = "size unknown";
    json_doc doc;
    std::optional<std::string> info = take_text(ebook_image_info(bytes.data(), bytes.size()));
    if (info && parse_json(doc, *info)) {
        const json_value *w = member(doc, "width"), *h = member(doc, "height");
        if (w && h && w->IsUint() && h->IsUint())
            size = std::to_string(w->GetUint()) + " x " + std::to_string(h->GetUint()) + " pixels";
    }
    return mime + ", " + size + ", " + std::to_string(bytes.size()) + " bytes";
}

namespace {

// write may accept only part of the bytes, so what it took is dropped from the front and the rest
// is tried again.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

std::string replace_file(const std::string &path, std::string_view bytes) {
    std::optional<std::string> temp = make_temp_file(dir_of(path));
    if (!temp)
        return std::strerror(errno);
    temp_file_guard guard(*temp);
    int fd = ::open(temp->c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    bool written = write_all(fd, bytes);
    // errno is saved before close can change it; an error from close counts only when the writing
    // succeeded.
    int err = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written)
        return std::strerror(err ? err : EIO);
    if (::rename(temp->c_str(), path.c_str()) != 0)
        return std::strerror(errno);
    // After the rename the temporary name no longer exists, so the guard must let go of it.
    guard.release();
    return "";
}

} // namespace qcli
