// quelvant-ebook: the command-line host of the library.
#include "quelvant_ebook.h"

#include <cstdio>
#include <cstring>

namespace {

int usage() {
    std::fprintf(stderr, "usage: quelvant-ebook info FILE...\n"
                         "       quelvant-ebook cover FILE OUT\n"
                         "       quelvant-ebook scan DIR\n");
    return 2;
}

// Prints a library result or its error; 0 on success.
int emit(char *json, const char *what) {
    if (!json) {
        std::fprintf(stderr, "%s: %s\n", what, ebook_last_error());
        return 1;
    }
    std::puts(json);
    ebook_free_string(json);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    const char *cmd = argv[1];
    if (std::strcmp(cmd, "info") == 0) {
        int rc = 0;
        for (int i = 2; i < argc; ++i)
            rc |= emit(ebook_info(argv[i]), argv[i]);
        return rc;
    }
    if (std::strcmp(cmd, "cover") == 0 && argc == 4) {
        if (ebook_extract_cover(argv[2], argv[3]) != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[2], ebook_last_error());
            return 1;
        }
        return 0;
    }
    if (std::strcmp(cmd, "scan") == 0 && argc == 3)
        return emit(ebook_scan_dir(argv[2]), argv[2]);
    return usage();
}
