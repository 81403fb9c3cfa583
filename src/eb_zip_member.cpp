// SPDX-License-Identifier: MIT
// ZIP members read a little at a time: stored ones by position, deflated
// ones inflated by zlib as far as they are read.
#include "eb_sub_source.h"
#include "eb_zipread.h"

#include <algorithm>
#include <zlib.h>

namespace quelvant {

namespace {

constexpr uint16_t k_encrypted = 0x0001;
constexpr size_t k_local_header = 30;
// The start of a member's data that comes with its local header, in the same
// request.
constexpr uint64_t k_member_head = 32 * 1024;
// From a local file a read costs its copy only, so less is read at once.
constexpr uint64_t k_cheap_member_head = 4 * 1024;

// Raw deflate data (src, whose size is the compressed size), inflated.
class inflating_source final : public forward_source {
  public:
    inflating_source(std::unique_ptr<byte_source> src, uint64_t size)
        : forward_source(size), owned_(std::move(src)), src_(*owned_), left_(src_.size()) {
        ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    }
    ~inflating_source() override {
        if (ok_)
            inflateEnd(&z_);
    }
    inflating_source(const inflating_source &) = delete;
    inflating_source &operator=(const inflating_source &) = delete;
    // Only what is read is inflated, so small reads cost no more than one
    // large one; what they cost the archive's source is its own.
    bool cheap_reads() const noexcept override { return src_.cheap_reads(); }

  protected:
    size_t produce(char *out, size_t cap) noexcept override {
        if (!ok_ || ended_)
            return 0;
        z_.next_out = reinterpret_cast<Bytef *>(out);
        z_.avail_out = static_cast<uInt>(std::min<size_t>(cap, 1u << 30));
        while (z_.avail_out > 0 && !ended_) {
            if (z_.avail_in == 0 && !refill())
                break;
            int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                ended_ = true;
            else if (rc != Z_OK)
                break;
        }
        return cap - z_.avail_out;
    }

  private:
    bool refill() noexcept {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left_, sizeof in_));
        if (n == 0 || !src_.read(next_, n, in_))
            return false;
        next_ += n;
        left_ -= n;
        z_.next_in = in_;
        z_.avail_in = static_cast<uInt>(n);
        return true;
    }
    std::unique_ptr<byte_source> owned_;
    byte_source &src_;
    uint64_t next_ = 0, left_;
    z_stream z_{};
    bool ok_ = false, ended_ = false;
    Bytef in_[16384];
};

} // namespace

std::unique_ptr<byte_source> zip_archive::member_source(size_t i) const {
    if (i >= entries_.size())
        return nullptr;
    const zip_entry &e = entries_[i];
    if ((e.flags & k_encrypted) || (e.method != 0 && e.method != 8))
        return nullptr;
    // The local header and the start of the data in one request, on the
    // guess (nearly always right) that the local extra field is as long as
    // the central one; its name and extra field lengths place the data.
    const uint64_t size = src_->size();
    if (e.local_offset > size || size - e.local_offset < k_local_header)
        return nullptr;
    const uint64_t head_max = src_->cheap_reads() ? k_cheap_member_head : k_member_head;
    const uint64_t want =
        std::min<uint64_t>(size - e.local_offset, k_local_header + e.name.size() + e.central_extra +
                                                      std::min(e.comp_size, head_max));
    byte_store store;
    const unsigned char *local = bytes_at(e.local_offset, static_cast<size_t>(want), store);
    if (!local || local[0] != 'P' || local[1] != 'K' || local[2] != 3 || local[3] != 4)
        return nullptr;
    uint64_t data = e.local_offset + k_local_header + (local[26] | local[27] << 8) +
                    (local[28] | local[29] << 8);
    if (data > size || e.comp_size > size - data)
        return nullptr;
    const uint64_t len = e.method == 0 ? std::min(e.comp_size, e.uncomp_size) : e.comp_size;
    const uint64_t at_hand =
        data - e.local_offset < want ? std::min(want - (data - e.local_offset), len) : 0;
    std::string_view head(reinterpret_cast<const char *>(local) + (data - e.local_offset),
                          static_cast<size_t>(at_hand));
    auto bytes = std::make_unique<prefixed_range_source>(*src_, data, len, store.release(), head);
    if (e.method == 0)
        return bytes;
    return std::make_unique<inflating_source>(std::move(bytes), e.uncomp_size);
}

} // namespace quelvant
