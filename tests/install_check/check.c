// SPDX-License-Identifier: MIT
/* Built against an installed copy of the library (once through pkg-config,
 * once through its CMake package) and run: the header, the shared library
 * and its exported functions must all be usable from C. */
#include <quelvant_ebook.h>

#include <stdio.h>
#include <string.h>

static int expect(int ok, const char *what) {
    if (!ok)
        fprintf(stderr, "install check failed: %s (last error: %s)\n", what, ebook_last_error());
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    int failures = 0;
    const char *empty_dir = argc > 1 ? argv[1] : ".";

    failures += expect(strcmp(ebook_version(), EBOOK_VERSION_STRING) == 0,
                       "ebook_version() is the installed header's EBOOK_VERSION_STRING");

    char *none = ebook_info("/nonexistent/book.epub");
    failures += expect(none == NULL, "ebook_info of a missing file fails");
    failures += expect(strstr(ebook_last_error(), "cannot open file") != NULL,
                       "the error slot holds the message");

    char *scan = ebook_scan_dir(empty_dir);
    failures += expect(scan != NULL && strcmp(scan, "[]") == 0, "scan of an empty directory");
    ebook_free_string(scan);

    char *plan = ebook_rename_plan(
        "[{\"path\":\"d/x.epub\",\"author\":\"Ann Lee\",\"title\":\"Up\"}]", NULL);
    failures += expect(plan != NULL && strstr(plan, "\"to\":\"d/Ann Lee - Up.epub\"") != NULL,
                       "rename plan with the default template");
    ebook_free_string(plan);

    char *entry = eb_scan_entry("/nonexistent/book.fb2");
    failures += expect(entry != NULL && strstr(entry, "\"error\":") != NULL, "eb_scan_entry");
    ebook_free_string(entry);

    failures += expect(ebook_extract_cover("/nonexistent/book.fb2", "/nonexistent/c") == -1,
                       "ebook_extract_cover of a missing file fails");
    if (failures == 0)
        puts("install check ok");
    return failures ? 1 : 0;
}
