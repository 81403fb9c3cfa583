// SPDX-License-Identifier: MIT
/*
 * The library's own building blocks. They are exported from the shared object
 * (for tests, fuzzers and hosts that need a finer grain) but not installed:
 * the installed interface is quelvant_ebook.h.
 *
 * Conventions: 0 is success and -1 failure, NULL a failed pointer result; a
 * failing function leaves its message in the calling thread's error slot
 * unless its comment says that the result alone reports. Every heap result
 * comes from the C allocator and is released with free().
 */
#ifndef QUELVANT_EB_INTERNAL_H
#define QUELVANT_EB_INTERNAL_H

#include "quelvant_ebook.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- error slot --------------------------------------------------------- */

/* Formats a message into the calling thread's slot, cut to 511 bytes. */
EBOOK_API void eb_set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Empties the calling thread's slot. */
EBOOK_API void eb_clear_error(void);

/* ---- loading and dispatch ----------------------------------------------- */

/* Largest book file the library loads, in bytes. */
#define EB_MAX_FILE_SIZE 536870912u

/* Loads the whole file into a heap buffer with a NUL after its last byte.
 * *out_data and *out_len are NULL and 0 on failure. */
EBOOK_API int eb_read_file(const char *path, char **out_data, size_t *out_len);

/* ---- the metadata record ------------------------------------------------ */

typedef struct eb_meta {
    char *title;
    char *author;
    char *language;
    char *series;
    char *series_index;
    char *asin;
    char *format;
    int has_cover;
    int drm;
    unsigned char *cover_data;
    size_t cover_len;
    char cover_mime[64];
} eb_meta;

EBOOK_API void eb_meta_init(eb_meta *meta);
/* Frees every heap member and zeroes the record; safe to call twice. */
EBOOK_API void eb_meta_free(eb_meta *meta);
/* The book JSON object of the record, or NULL with the slot set. */
EBOOK_API char *eb_meta_to_json(const eb_meta *meta);

/* ---- growable buffer ---------------------------------------------------- */

typedef struct eb_buf {
    char *data;
    size_t len;
    size_t cap;
} eb_buf;

EBOOK_API void eb_buf_init(eb_buf *buf);
EBOOK_API void eb_buf_free(eb_buf *buf);
EBOOK_API void eb_buf_clear(eb_buf *buf);
/* Ensures cap >= need (need counts the NUL). -1 with "out of memory". */
EBOOK_API int eb_buf_reserve(eb_buf *buf, size_t need);
EBOOK_API int eb_buf_append(eb_buf *buf, const void *src, size_t n);
EBOOK_API int eb_buf_append_cstr(eb_buf *buf, const char *s);
EBOOK_API int eb_buf_printf(eb_buf *buf, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* Heap copy of s; NULL for NULL or exhausted memory (no message). */
EBOOK_API char *eb_strdup(const char *s);

/* ---- markup scanner ----------------------------------------------------- */

/* '<' of the first start tag called name in [start, end), or NULL. */
EBOOK_API const char *eb_find_tag(const char *start, const char *end, const char *name);
/* Just past the '>' of the end tag closing the element whose content starts
 * at start, or NULL. */
EBOOK_API const char *eb_find_close(const char *start, const char *end, const char *name);
/* Raw value of attribute name within [start, end) into out; 0 or -1. */
EBOOK_API int eb_attr_val(const char *start, const char *end, const char *name, char *out,
                          size_t out_size);
/* Entity-decoded, trimmed text of the first element called name, or NULL. */
EBOOK_API char *eb_tag_text(const char *data, size_t len, const char *name);
/* Appends src (n bytes) to buf with character references decoded. */
EBOOK_API void eb_xml_decode_entities(const char *src, size_t n, eb_buf *buf);

/* ---- Base64 ------------------------------------------------------------- */

/* Lenient decode of n bytes; NULL only when memory is exhausted (no message). */
EBOOK_API unsigned char *eb_b64_decode(const char *src, size_t n, size_t *out_len);

/* ---- ZIP ---------------------------------------------------------------- */

/* 1 when data is a ZIP archive a reader can open, else 0. No message. */
EBOOK_API int eb_zip_ok(const char *data, size_t len);
/* The inflated member called name (whole name, ASCII case ignored), or NULL
 * with "not a valid ZIP archive" or "missing zip entry: %s". */
EBOOK_API char *eb_zip_extract(const char *data, size_t len, const char *name, size_t *out_size);

/* ---- format readers ----------------------------------------------------- */

/* Each fills a zeroed record from the whole file (data[len] is a NUL byte).
 * 0, or -1 with the slot set; a DRM-protected book sets meta->drm. */
EBOOK_API int eb_parse_mobi(const char *data, size_t len, eb_meta *meta, int want_cover);
EBOOK_API int eb_parse_epub(const char *data, size_t len, eb_meta *meta, int want_cover);
EBOOK_API int eb_parse_fb2(const char *data, size_t len, eb_meta *meta, int want_cover);

/* ---- images ------------------------------------------------------------- */

/* What an image's header says, read without decoding it. */
typedef struct eb_image_facts {
    char mime[16];  /* "image/jpeg", ..., "image/svg+xml"; "" when not recognised */
    unsigned width; /* 0 x 0 when the header does not tell (SVG, cut short) */
    unsigned height;
    int bit_depth;   /* bits per sample; 0 when not told */
    int components;  /* samples per pixel as stored (4 for CMYK); 0 when not told */
    int progressive; /* progressive JPEG, interlaced PNG */
    int animated;    /* GIF with a looping extension, animated WebP */
} eb_image_facts;

/* Fills out from the first bytes of the image in data (only the ranges its
 * header needs are read). 0 when the type is recognised, else -1; no message
 * either way. */
EBOOK_API int eb_image_facts_of(const void *data, size_t len, eb_image_facts *out);

/* The image in data scaled to fit in max_px x max_px, encoded as type
 * ("png", "jpeg" or "webp"; NULL is "png"), as ebook_thumbnail makes it from
 * a cover. NULL with the reason alone in the slot. Free with free(). */
EBOOK_API unsigned char *eb_thumbnail_of(const void *data, size_t len, int max_px, const char *type,
                                         size_t *out_len);

/* ---- collections -------------------------------------------------------- */

/* ebook_rename_plan without clearing the slot; files_json must not be NULL. */
EBOOK_API char *eb_rename_plan_impl(const char *files_json, const char *pattern);

#ifdef __cplusplus
}
#endif

#endif
