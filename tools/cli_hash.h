// SPDX-License-Identifier: MIT
// SHA-256 and MD5 of byte streams (OpenSSL's libcrypto, loaded by the first
// digest made: the commands that hash nothing do not load it), to check
// copies and to fingerprint books.
#ifndef QUELVANT_CLI_HASH_H
#define QUELVANT_CLI_HASH_H

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace qcli {

struct crypto_api;

using sha256_digest = std::array<unsigned char, 32>;

enum class digest_kind { sha256, md5 };

// One digest being computed. Throws std::runtime_error when libcrypto cannot
// be loaded, std::bad_alloc when it fails.
class digest {
  public:
    explicit digest(digest_kind kind);
    ~digest();
    digest(const digest &) = delete;
    digest &operator=(const digest &) = delete;
    void update(std::string_view bytes);
    // The digest's bytes (32 for SHA-256, 16 for MD5); the object is spent.
    std::string finish();

  private:
    const crypto_api &crypto_;
    evp_md_ctx_st *ctx_;
};

class sha256 {
  public:
    sha256() : digest_(digest_kind::sha256) {}
    void update(std::string_view bytes) { digest_.update(bytes); }
    sha256_digest finish();

  private:
    digest digest_;
};

// Reads fd from where it stands to its end, chunk by chunk; false on a read
// error (errno set) or when take returns false.
bool read_chunks(int fd, const std::function<bool(std::string_view)> &take);

// Size and digest of an open file read from its start; nullopt on a read
// error (errno set).
struct file_digest {
    unsigned long long size = 0;
    sha256_digest digest{};
    bool operator==(const file_digest &) const = default;
};
std::optional<file_digest> digest_of_fd(int fd);
std::optional<file_digest> digest_of_file(const std::string &path);

// Whether two files hold the same bytes (size, then SHA-256).
bool same_content(const std::string &a, const std::string &b);

} // namespace qcli

#endif
