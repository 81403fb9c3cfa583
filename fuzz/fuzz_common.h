// SPDX-License-Identifier: MIT
// Shared checks for the fuzz targets.
#ifndef QUELVANT_FUZZ_COMMON_H
#define QUELVANT_FUZZ_COMMON_H

#include "eb_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// Aborts (so the fuzzer records the input) when a documented promise breaks.
inline void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s (slot: \"%s\")\n", what,
                     ebook_last_error());
        std::abort();
    }
}

// A copy of the input with the loader's NUL after it, at its exact size so the
// address sanitizer sees any read past it.
struct nul_copy {
    char *data;
    size_t len;
    nul_copy(const uint8_t *d, size_t n) : data(static_cast<char *>(std::malloc(n + 1))), len(n) {
        if (n)
            std::memcpy(data, d, n);
        data[n] = '\0';
    }
    ~nul_copy() { std::free(data); }
    nul_copy(const nul_copy &) = delete;
    nul_copy &operator=(const nul_copy &) = delete;
};

// Runs a reader and checks the contract: 0, or -1 with a message; a DRM
// verdict only with -1; cover bytes only when asked for, with a media type.
inline void check_reader(int (*reader)(const char *, size_t, eb_meta *, int), const uint8_t *d,
                         size_t n, int want_cover) {
    nul_copy in(d, n);
    eb_meta meta;
    eb_meta_init(&meta);
    eb_clear_error();
    int rc = reader(in.data, in.len, &meta, want_cover);
    require(rc == 0 || rc == -1, "reader result is 0 or -1");
    if (rc == -1)
        require(ebook_last_error()[0] != '\0', "a failure sets a message");
    if (meta.drm)
        require(rc == -1, "a DRM verdict fails the read");
    if (!want_cover)
        require(meta.cover_data == nullptr, "no cover bytes unless asked");
    if (meta.cover_data)
        require(meta.cover_len > 0 && meta.cover_mime[0] != '\0', "cover bytes have a type");
    require(std::memchr(meta.cover_mime, '\0', sizeof meta.cover_mime) != nullptr,
            "cover_mime is terminated");
    char *json = eb_meta_to_json(&meta);
    require(json != nullptr, "any record renders");
    std::free(json);
    eb_meta_free(&meta);
}

// A private directory for the files the targets write, made once.
inline const std::string &work_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/qe-fuzz-XXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// Writes bytes to work_dir()/name; false when the file cannot be written.
inline bool write_input(const std::string &path, const uint8_t *d, size_t n) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(d, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

// True for the record of a format that only ebook_metadata reads.
inline bool record_only_format(std::string_view record) {
    for (const char *f : {"palmdoc", "cbz", "cbr", "cb7", "cbt", "pdf"})
        if (record.find(std::string("\"format\":\"") + f + "\"") != std::string_view::npos)
            return true;
    return record.find("\"container\":{") != std::string_view::npos;
}

// The full record of the file at path against its book object: both fail
// together with the same message (unless the record lists a repair that made
// the book readable), or the record is an object that starts with its schema
// and agrees with the book object on the DRM verdict.
inline void check_metadata_file(const std::string &path) {
    char *info = ebook_info(path.c_str());
    std::string info_error = ebook_last_error();
    char *record = ebook_metadata(path.c_str());
    // Only a repair (listed in the record) reads a book that info refuses.
    // The record ends with its repairs and truncated keys, whose values hold
    // no quotes, so the last "repairs" key is the record's own.
    std::string_view text = record ? record : "";
    size_t repairs = text.rfind(",\"repairs\":");
    bool repaired = record && text.compare(repairs, 14, ",\"repairs\":[]") != 0;
    // So does the content of a format that only the record reads (a comic,
    // a PDF, a zipped FB2) found under an extension that names none.
    repaired = repaired || (record && record_only_format(text));
    require(info != nullptr || record == nullptr || repaired, "metadata fails where info fails");
    require(info == nullptr || record != nullptr, "metadata reads what info reads");
    // Content that info's dispatch finds no reader for may be claimed by one
    // that only the record has, whose message then says what is wrong with it.
    bool unknown_to_info = !info && info_error == "unsupported ebook format: " + path;
    if (!repaired && !(record == nullptr && unknown_to_info))
        require(info_error == ebook_last_error(), "metadata leaves the message of info");
    if (record) {
        require(text.starts_with("{\"schema\":1,\"format\":\""), "the record starts with schema");
        require(repairs != std::string_view::npos, "the record lists its repairs");
        // The format is a fixed word, so "drm" follows it at once.
        size_t drm = text.find("\",\"drm\":");
        bool record_drm = drm != std::string_view::npos && text.compare(drm + 8, 4, "true") == 0;
        if (info)
            require(std::string_view(info).starts_with("{\"drm\":true") == record_drm,
                    "metadata and info agree on DRM");
    }
    ebook_free_string(info);
    ebook_free_string(record);
}

// check_metadata_file on the input written as work_dir()/name.
inline void check_metadata(const uint8_t *d, size_t n, const char *name) {
    std::string path = work_dir() + "/" + name;
    if (write_input(path, d, n))
        check_metadata_file(path);
    unlink(path.c_str());
}

} // namespace fuzz

#endif
