// SPDX-License-Identifier: MIT
// Fuzzes the rename plan: the input is a template, a NUL byte, then the list.
#include "fuzz_common.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t cut = in.find('\0');
    std::string pattern = cut == std::string::npos ? std::string() : in.substr(0, cut);
    std::string list = cut == std::string::npos ? in : in.substr(cut + 1);
    char *plan = ebook_rename_plan(list.c_str(), pattern.c_str());
    fuzz::require(plan != nullptr || ebook_last_error()[0] != '\0', "a failed plan says why");
    ebook_free_string(plan);
    return 0;
}
