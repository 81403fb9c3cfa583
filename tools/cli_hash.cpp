// SPDX-License-Identifier: MIT
#include "cli_hash.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qcli {

namespace {

// libcrypto is loaded on the first digest, not linked: loading it costs every
// run of the tool half a millisecond and a hundred page faults (as much as
// the rest of a one-book run), and only copies are ever hashed. The soname is
// Debian's libssl3's.
constexpr const char *k_crypto_soname = "libcrypto.so.3";

struct crypto_api {
    decltype(&::EVP_MD_CTX_new) ctx_new;
    decltype(&::EVP_MD_CTX_free) ctx_free;
    decltype(&::EVP_sha256) md_sha256;
    decltype(&::EVP_DigestInit_ex) init;
    decltype(&::EVP_DigestUpdate) update;
    decltype(&::EVP_DigestFinal_ex) final;
};

template <class F> void find(void *handle, const char *name, F &out) {
    out = reinterpret_cast<F>(::dlsym(handle, name));
    if (!out)
        throw std::runtime_error(std::string(k_crypto_soname) + " lacks " + name);
}

crypto_api load_crypto() {
    void *handle = ::dlopen(k_crypto_soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *error = ::dlerror();
        throw std::runtime_error(std::string("cannot load ") + (error ? error : k_crypto_soname));
    }
    crypto_api api{};
    find(handle, "EVP_MD_CTX_new", api.ctx_new);
    find(handle, "EVP_MD_CTX_free", api.ctx_free);
    find(handle, "EVP_sha256", api.md_sha256);
    find(handle, "EVP_DigestInit_ex", api.init);
    find(handle, "EVP_DigestUpdate", api.update);
    find(handle, "EVP_DigestFinal_ex", api.final);
    return api;
}

// Loaded once for the process (a failure is tried again on the next digest).
const crypto_api &crypto() {
    static const crypto_api api = load_crypto();
    return api;
}

} // namespace

sha256::sha256() : ctx_(crypto().ctx_new()) {
    if (!ctx_ || crypto().init(ctx_, crypto().md_sha256(), nullptr) != 1) {
        crypto().ctx_free(ctx_);
        throw std::bad_alloc();
    }
}

sha256::~sha256() {
    crypto().ctx_free(ctx_);
}

void sha256::update(std::string_view bytes) {
    if (crypto().update(ctx_, bytes.data(), bytes.size()) != 1)
        throw std::bad_alloc();
}

sha256_digest sha256::finish() {
    sha256_digest out{};
    unsigned int len = 0;
    if (crypto().final(ctx_, out.data(), &len) != 1 || len != out.size())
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
