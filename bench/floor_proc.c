// SPDX-License-Identifier: MIT
// The process floor of the tool's per-book commands: a program that starts,
// opens the book, reads what a reader needs at the least and prints one line.
// For an FB2 book that is the whole file, into one buffer (its encryption
// markers may be anywhere); for the others the last 64 KiB (where an EPUB's
// directory is, and as much as any reader's first read). Plain C with libc
// alone: as small a process as does that job.
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int read_all(int fd, char *to, size_t n, off_t at) {
    while (n > 0) {
        ssize_t got = pread(fd, to, n, at);
        if (got <= 0)
            return -1;
        to += got;
        n -= (size_t)got;
        at += got;
    }
    return 0;
}

int main(int argc, char **argv) {
    static char tail[65536];
    struct stat st;
    if (argc != 2)
        return 2;
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    size_t len = strlen(argv[1]);
    int whole = len > 4 && strcmp(argv[1] + len - 4, ".fb2") == 0;
    size_t n = whole || (size_t)st.st_size < sizeof tail ? (size_t)st.st_size : sizeof tail;
    char *buf = whole ? malloc(n + 1) : tail;
    if (!buf || read_all(fd, buf, n, st.st_size - (off_t)n) != 0)
        return 1;
    close(fd);
    printf("{\"bytes\":%zu}\n", n);
    if (whole)
        free(buf);
    return 0;
}
