// SPDX-License-Identifier: MIT
// The CRC-32 of ZIP members (the gzip polynomial).
#ifndef QUELVANT_EB_CRC32_H
#define QUELVANT_EB_CRC32_H

#include <cstddef>
#include <cstdint>

namespace quelvant {

// The CRC-32 of data[0, n), as ZIP records it (libdeflate_crc32(0, data, n)).
// Uses the 512-bit carry-less multiply where the processor has it.
uint32_t crc32_of(const void *data, size_t n) noexcept;

// The same through libdeflate only, and through the 512-bit folding only; the
// latter only where wide_crc32_available(). For tests.
uint32_t crc32_plain(const void *data, size_t n) noexcept;
uint32_t crc32_wide(const void *data, size_t n) noexcept;
bool wide_crc32_available() noexcept;

} // namespace quelvant

#endif
