// SPDX-License-Identifier: MIT
// The fuzz targets of the formats that only the full record reads: the input
// is written to a file whose name the first byte chooses among the target's
// names, then read whole (ebook_metadata) and for its cover (ebook_cover).
#ifndef QUELVANT_FUZZ_FILE_H
#define QUELVANT_FUZZ_FILE_H

#include "fuzz_common.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fuzz {

inline void check_file(const uint8_t *data, size_t size,
                       std::initializer_list<const char *> names) {
    if (size == 0)
        return;
    std::vector<const char *> n(names);
    std::string path = work_dir() + "/" + n[data[0] % n.size()];
    if (!write_input(path, data + 1, size - 1))
        return;

    char *record = ebook_metadata(path.c_str());
    require(record != nullptr || ebook_last_error()[0] != '\0', "metadata fails with a message");
    ebook_free_string(record);
    size_t len = 0;
    char mime[64];
    unsigned char *cover = ebook_cover(path.c_str(), &len, mime, sizeof mime);
    require(cover ? len > 0 : ebook_last_error()[0] != '\0', "cover bytes, or a message");
    ebook_free_string(reinterpret_cast<char *>(cover));
    unlink(path.c_str());
}

} // namespace fuzz

#endif
