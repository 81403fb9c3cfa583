// SPDX-License-Identifier: MIT
// Bytes in memory that a reader can only read by position, as it reads a
// file or a host's callback: no view into them, and reads that are not
// cheap. A reader then takes its file path (windows, heads read with their
// headers) where over memory it would see every byte at once.
#ifndef QUELVANT_TESTS_POSITIONED_SOURCE_H
#define QUELVANT_TESTS_POSITIONED_SOURCE_H

#include "eb_source.h"

#include <string>

namespace testutil {

class positioned_source final : public quelvant::byte_source {
  public:
    explicit positioned_source(const std::string &bytes) : bytes_(bytes.data(), bytes.size()) {}
    uint64_t size() const noexcept override { return bytes_.size(); }
    bool read(uint64_t off, size_t n, void *dst) noexcept override {
        return bytes_.read(off, n, dst);
    }

  private:
    quelvant::memory_source bytes_;
};

} // namespace testutil

#endif
