// SPDX-License-Identifier: MIT
// Writes the bundled sample books into a directory.
#include "gen_common.h"
#include "samples.h"

#include <cstdio>
#include <sys/stat.h>

// Creates the directory, whose parent must exist, and writes each sample book into it; a failed
// write is reported, the remaining books are still tried, and the exit status becomes 1.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    ::mkdir(dir.c_str(), 0755);
    int failed = 0;
    for (const auto &s : ebgen::sample_books()) {
        if (!ebgen::write_file(dir + "/" + s.name, s.bytes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), s.name.c_str());
            failed = 1;
        }
    }
    return failed;
}
