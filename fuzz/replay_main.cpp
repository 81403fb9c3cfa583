// SPDX-License-Identifier: MIT
// Replays saved inputs through a fuzz target without libFuzzer, so that the
// ordinary test suite checks every regression file deterministically.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Runs each file named on the command line, and each regular file directly inside a named
// directory, through the one target linked into the program. A broken check aborts the process
// inside the target, so exit status 1 only tells that some file could not be read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int replay(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives size 0.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int failed = 0, count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto &e : std::filesystem::directory_iterator(p)) {
                if (e.is_regular_file()) {
                    failed |= replay(e.path());
                    ++count;
                }
            }
        } else {
            failed |= replay(p);
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    return failed;
}
