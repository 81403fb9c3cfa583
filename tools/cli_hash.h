// SPDX-License-Identifier: MIT
// SHA-256 of byte streams (OpenSSL's libcrypto), to check copies.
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

using sha256_digest = std::array<unsigned char, 32>;

class sha256 {
  public:
    sha256();
    ~sha256();
    sha256(const sha256 &) = delete;
    sha256 &operator=(const sha256 &) = delete;
    void update(std::string_view bytes);
    sha256_digest finish();

  private:
    evp_md_ctx_st *ctx_;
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
