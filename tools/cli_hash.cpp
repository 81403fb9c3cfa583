// SPDX-License-Identifier: MIT
#include "cli_hash.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qcli {

sha256::sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

sha256::~sha256() {
    EVP_MD_CTX_free(ctx_);
}

void sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1)
        throw std::bad_alloc();
}

sha256_digest sha256::finish() {
    sha256_digest out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size())
        throw std::bad_alloc();
    return out;
}

bool read_chunks(int fd, const std::function<bool(std::string_view)> &take) {
    static thread_local char chunk[1 << 16];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!take(std::string_view(chunk, static_cast<size_t>(n))))
            return false;
    }
}

std::optional<file_digest> digest_of_fd(int fd) {
    sha256 hash;
    file_digest out;
    bool ok = read_chunks(fd, [&](std::string_view bytes) {
        hash.update(bytes);
        out.size += bytes.size();
        return true;
    });
    if (!ok)
        return std::nullopt;
    out.digest = hash.finish();
    return out;
}

std::optional<file_digest> digest_of_file(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<file_digest> d = digest_of_fd(fd);
    int err = errno;
    ::close(fd);
    errno = err;
    return d;
}

bool same_content(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size)
        return false;
    std::optional<file_digest> da = digest_of_file(a);
    std::optional<file_digest> db = digest_of_file(b);
    return da && db && *da == *db;
}

} // namespace qcli
