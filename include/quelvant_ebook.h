// SPDX-License-Identifier: MIT
/*
 * Quelvant ebook: metadata, covers, directory scans and rename plans for EPUB,
 * FictionBook 2 and Mobipocket/AZW/AZW3 books.
 *
 * Every function that returns text returns a NUL-terminated JSON string from
 * the C allocator; give it back with ebook_free_string. A failure returns NULL
 * (or -1) and leaves a short English message in the calling thread's error
 * slot, read with ebook_last_error. The library never decrypts, renames or
 * deletes anything; the only file it writes is the cover of
 * ebook_extract_cover.
 */
#ifndef QUELVANT_EBOOK_H
#define QUELVANT_EBOOK_H

#include <stddef.h>

#include "quelvant_ebook_version.h"

/* Marks the exported functions. An includer may define EBOOK_API first (for
 * instance as nothing, or as a dllimport attribute). */
#ifndef EBOOK_API
#if defined(__GNUC__) || defined(__clang__)
#define EBOOK_API __attribute__((visibility("default")))
#else
#define EBOOK_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Metadata of one book as a JSON object, or NULL. A DRM-protected book still
 * gives its object (with "drm" true) and leaves the protection message in the
 * error slot. Free the result with ebook_free_string. */
EBOOK_API char *ebook_info(const char *path);

/* The full metadata record of one book as a compact JSON object, or NULL.
 * Every key is always present, in a fixed order, starting with "schema":1:
 * title, subtitle and sort title, authors and contributors with their roles,
 * series, languages, identifiers, publisher, dates, description, subjects,
 * rights, reading direction, layout, where the cover comes from, the
 * format's own fields, the repairs made to read the book and the keys whose
 * texts or lists were cut. Unknown values are null, [] or false. It also
 * reads the formats that ebook_info does not (FB2 in ZIP, PalmDOC, comic
 * archives, PDF: by extension, else by content); for the others it fails
 * where ebook_info fails, with the same messages. A DRM-protected EPUB or
 * MOBI/AZW3 is still read in full (its metadata is not encrypted): "drm" is
 * true and the protection message stays in the error slot; a protected FB2
 * gives only its format and "drm". Cover bytes are never loaded. Free the
 * result with ebook_free_string. */
EBOOK_API char *ebook_metadata(const char *path);

/* A book that the host reads for the library, from wherever it lies (object
 * storage, an archive, a database): read(ctx, offset, len, buf) copies up to
 * len bytes of the book starting at offset into buf and returns how many it
 * copied (fewer is fine: the rest is asked for again), or -1 on failure. The
 * library asks only for ranges inside [0, size), few of them, each as large
 * as the reader knows it needs; it calls read on the calling thread only,
 * never after the call that was given the reader returns. */
struct ebook_reader {
    unsigned long long size; /* the book's size in bytes */
    long long (*read)(void *ctx, unsigned long long offset, size_t len, void *buf);
    void *ctx;
};

/* ebook_metadata of a book held in memory: the len bytes at data (not
 * copied for EPUB and MOBI/AZW3, not kept after the call). name_hint names
 * the book in messages, and its extension picks the reader as a path's
 * would; with a NULL hint, or one without a known extension, the content
 * does. The same record, the same messages, as ebook_metadata of a file
 * holding those bytes and named like the hint (NULL: "<memory>"). */
EBOOK_API char *ebook_metadata_mem(const void *data, size_t len, const char *name_hint);

/* ebook_metadata over a host's positioned-read callback (see struct
 * ebook_reader): EPUB and MOBI/AZW3 books are read range by range, the same
 * few ranges as a file (typically three or four); FB2 books, and books
 * told by their content (no usable hint), are read whole, once. A read that
 * fails or falls short gives NULL with "short read: NAME" (NAME the hint,
 * or "<reader>"). */
EBOOK_API char *ebook_metadata_reader(const struct ebook_reader *r, const char *name_hint);

/* Writes the cover image of the book at path to out_path, byte for byte.
 * Returns 0, or -1 with the error slot set (no cover, DRM, write failure). */
EBOOK_API int ebook_extract_cover(const char *path, const char *out_path);

/* The cover image of the book at path, in memory: its bytes from the C
 * allocator (free with ebook_free_string) and their count in *len. When mime
 * is not NULL it receives the image's type, cut to mime_size - 1 bytes: the
 * one the image's own header names ("image/jpeg", "image/png", "image/gif",
 * "image/webp", "image/bmp", "image/svg+xml"), else the one the book
 * declares, else "application/octet-stream". NULL (and *len 0) with the
 * messages of ebook_extract_cover: "no cover image found", the reader's DRM
 * or load message; "NULL argument" when path or len is NULL. */
EBOOK_API unsigned char *ebook_cover(const char *path, size_t *len, char *mime, size_t mime_size);

/* ebook_cover of a book held in memory, or behind a positioned-read
 * callback: the book, its hint and its messages as for ebook_metadata_mem and
 * ebook_metadata_reader; the cover's bytes, *out_len and mime as for
 * ebook_cover. The callback is asked for the ranges the reader needs, the
 * cover's among them. "NULL argument" when data is NULL with len not 0, when
 * r or its read is NULL, or when out_len is NULL. */
EBOOK_API unsigned char *ebook_cover_mem(const void *data, size_t len, const char *name_hint,
                                         size_t *out_len, char *mime, size_t mime_size);
EBOOK_API unsigned char *ebook_cover_reader(const struct ebook_reader *r, const char *name_hint,
                                            size_t *out_len, char *mime, size_t mime_size);

/* The cover of the book at path scaled to fit in max_px x max_px pixels
 * (aspect kept, never enlarged; max_px from 1 to 4096), encoded as type:
 * "png" (also for NULL), "jpeg" or "webp". The bytes come from the C
 * allocator (free with ebook_free_string), their count in *len. JPEG, PNG,
 * GIF (its first frame) and WebP covers are decoded; a JPEG or WebP is
 * decoded already shrunk, so a large cover never costs its full size in
 * memory, and an image whose header claims more than 100 megapixels is
 * refused before decoding. NULL with the messages of ebook_cover, or
 * "cannot decode cover image: PATH (reason)", "unsupported thumbnail type:
 * TYPE", "thumbnail size out of range: N (1 to 4096)". The decoding is done
 * by libvips, which runs its own worker threads during the call. */
EBOOK_API unsigned char *ebook_thumbnail(const char *path, int max_px, const char *type,
                                         size_t *len);

/* What the image in data[0, len) is and how large, from its header alone
 * (only the few bytes it needs are read; nothing is decoded), as a JSON
 * object: {"type":"image/jpeg","width":600,"height":900,"bit_depth":8,
 * "components":3,"progressive":false,"animated":false}. "type" is null for
 * bytes of no known image type; "width" and "height" are null when the header
 * does not tell them (always for "image/svg+xml", and for a header cut
 * short); "bit_depth" (bits per sample) and "components" (samples per pixel as
 * stored: 4 for a CMYK JPEG) are null when not told. "animated" is true for a
 * GIF with a looping extension and an animated WebP. NULL only for "NULL
 * argument" (data NULL with len not 0) or exhausted memory. Free the result
 * with ebook_free_string. */
EBOOK_API char *ebook_image_info(const void *data, size_t len);

/* One JSON array entry per ebook file lying directly in dir: its "path" and
 * either the book's metadata or its "error". NULL when dir cannot be read.
 * Free the result with ebook_free_string. */
EBOOK_API char *ebook_scan_dir(const char *dir);

/* A proposed tidy name for every book of files_json (a JSON array of paths or
 * book objects) built from pattern (NULL or "" for the default template).
 * Renames nothing. Free the result with ebook_free_string. */
EBOOK_API char *ebook_rename_plan(const char *files_json, const char *pattern);

/* The calling thread's last message; "" when none. Never NULL. The text stays
 * until this thread next calls one of the operations above. */
EBOOK_API const char *ebook_last_error(void);

/* Releases a string returned by this library; NULL is ignored. */
EBOOK_API void ebook_free_string(char *s);

/* Building block for hosts that walk directories themselves (in parallel, or
 * recursively): the scan entry object of one file, exactly as ebook_scan_dir
 * writes it (its "path" and either the book's members or its "error"). NULL
 * only when memory runs out. Like ebook_info it leaves the book's message in
 * the slot. Free the result with ebook_free_string. */
EBOOK_API char *eb_scan_entry(const char *path);

/* The file-name filter of ebook_scan_dir, for the same hosts: a directory
 * entry is a book when its name does not start with '.' and
 * eb_is_ebook_ext(eb_ext_lower(name, buf, 32)) is 1.
 * eb_ext_lower writes the lower-cased extension of path (the text after the
 * last '.', when that lies in the last component) into out, cut to
 * out_size - 1 bytes, and returns out, or a static "" when an argument is
 * unusable. eb_is_ebook_ext is 1 for "epub", "fb2", "mobi", "azw", "azw3". */
EBOOK_API const char *eb_ext_lower(const char *path, char *out, size_t out_size);
EBOOK_API int eb_is_ebook_ext(const char *ext);

/* The wider filter of hosts that list every format ebook_metadata reads: 1
 * when the last component of name does not start with '.' and ends in .epub,
 * .fb2, .fb2.zip, .fbz, .mobi, .azw, .azw3, .prc, .pdb, .cbz, .cbr, .cb7,
 * .cbt or .pdf, in any letter case; else 0 (also for NULL). */
EBOOK_API int eb_is_book_name(const char *name);

/* The version of the library actually loaded, as "MAJOR.MINOR.PATCH": the
 * EBOOK_VERSION_STRING it was built with, which differs from the header's
 * when the host was compiled against another release than the one installed.
 * A static string, never NULL, not to be freed; callable from any thread at
 * any time; it leaves the error slot alone. */
EBOOK_API const char *ebook_version(void);

#ifdef __cplusplus
}
#endif

#endif
