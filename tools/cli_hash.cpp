// SPDX-License-Identifier: MIT
#include "cli_hash.h"

#include "eb_dl.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qcli {

// Computes SHA-256 and MD5 with libcrypto functions looked up at run time, and uses SHA-256 to
// fingerprint and compare files. Each digest owns one EVP context, which its constructor
// initialises, update feeds, finish reads out and the destructor frees. The file functions build
// on each other: same_content calls digest_of_file, which opens the file for digest_of_fd, which
// feeds a hash from read_chunks.
#define CLI_CRYPTO_FUNCTIONS(X)                                                                    \
    X(EVP_MD_CTX_new)                                                                              \
    X(EVP_MD_CTX_free)                                                                             \
    X(EVP_DigestInit_ex)                                                                           \
    X(EVP_DigestUpdate)                                                                            \
    X(EVP_DigestFinal_ex)                                                                          \
    X(EVP_sha256)                                                                                  \
    X(EVP_md5)

struct crypto_api {
    CLI_CRYPTO_FUNCTIONS(EB_DL_MEMBER)
};

namespace {

bool find_functions(quelvant::dl_symbols &symbols, crypto_api &api) {
    return true CLI_CRYPTO_FUNCTIONS(EB_DL_FIND);
}

// libcrypto loaded by the first digest (the soname of Debian's libssl3);
// throws when it cannot be.
const crypto_api &crypto() {
    // A function-local static is constructed once, even when several threads make their first
    // digest together, and it outlives the call, so digests can keep the returned reference.
    static quelvant::dl_library<crypto_api> library("libcrypto.so.3", "libcrypto", find_functions);
    std::string why;
    const crypto_api *api = library.load(why);
    if (!api)
        throw std::runtime_error(why);
    return *api;
}

} // namespace

// The initialiser of ctx_ calls through crypto_, so crypto_ has to stay declared before ctx_ in
// the class.
digest::digest(digest_kind kind) : crypto_(crypto()), ctx_(crypto_.EVP_MD_CTX_new()) {
    const EVP_MD *type = kind == digest_kind::sha256 ? crypto_.EVP_sha256() : crypto_.EVP_md5();
    if (!ctx_ || crypto_.EVP_DigestInit_ex(ctx_, type, nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // EVP_MD_CTX_free accepts null.
        crypto_.EVP_MD_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

digest::~digest() {
    crypto_.EVP_MD_CTX_free(ctx_);
}

void digest::update(std::string_view bytes) {
    if (crypto_.EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1)
        throw std::bad_alloc();
}

std::string digest::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (crypto_.EVP_DigestFinal_ex(ctx_, out, &len) != 1)
        throw std::bad_alloc();
    // The length is passed because digest bytes may include zeros.
    return std::string(reinterpret_cast<const char *>(out), len);
}

sha256_digest sha256::finish() {
    std::string bytes = digest_.finish();
    sha256_digest out{};
    if (bytes.size() != out.size())
        throw std::bad_alloc();
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

bool read_chunks(int fd, const std::function<bool(std::string_view)> &take) {
    // On the heap, not in thread-local storage: every thread of every run
    // (the one that hashes nothing too) would have it zeroed at its start.
    constexpr size_t k_chunk = 1 << 16;
    std::unique_ptr<char[]> chunk(new char[k_chunk]);
    while (true) {
        ssize_t n = ::read(fd, chunk.get(), k_chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!take(std::string_view(chunk.get(), static_cast<size_t>(n))))
            return false;
    }
}

// Nothing seeks here, so the caller must pass fd positioned at offset 0 to get the digest of the
// whole file.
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
    // close may overwrite errno, which callers read after nullopt.
    int err = errno;
    ::close(fd);
    errno = err;
    return d;
}

bool same_content(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    // Comparing sizes first avoids reading files that cannot match. False also covers a file that
    // could not be read, so it does not prove that the contents differ.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size)
        return false;
    std::optional<file_digest> da = digest_of_file(a);
    std::optional<file_digest> db = digest_of_file(b);
    return da && db && *da == *db;
}

} // namespace qcli
