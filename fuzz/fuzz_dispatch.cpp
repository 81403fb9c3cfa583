// SPDX-License-Identifier: MIT
// Fuzzes ebook_info, ebook_metadata and ebook_extract_cover on a file holding
// the input, named with an extension chosen by the first byte so that every
// reader and the content sniffing are reached.
#include "fuzz_common.h"

#include <string>
#include <unistd.h>

namespace {

const char *const k_names[] = {"book.epub", "book.fb2", "book.mobi", "book.azw3", "book.bin"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    std::string path = fuzz::work_dir() + "/" + k_names[data[0] % 5];
    std::string out = fuzz::work_dir() + "/cover.out";
    if (!fuzz::write_input(path, data + 1, size - 1))
        return 0;

    char *json = ebook_info(path.c_str());
    fuzz::require(json != nullptr || ebook_last_error()[0] != '\0', "info fails with a message");
    ebook_free_string(json);
    fuzz::check_metadata_file(path);
    int rc = ebook_extract_cover(path.c_str(), out.c_str());
    fuzz::require(rc == 0 || (rc == -1 && ebook_last_error()[0] != '\0'),
                  "cover is 0 or -1 with a message");
    unlink(out.c_str());
    unlink(path.c_str());
    return 0;
}
