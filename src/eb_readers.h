// SPDX-License-Identifier: MIT
// The format readers as the format table sees them. Each reader module
// exports its content sniff, its whole-buffer reader and, when it can read a
// file range by range, its positioned reader. The exported eb_parse_*
// functions are the whole-buffer readers behind a guard.
#ifndef QUELVANT_EB_READERS_H
#define QUELVANT_EB_READERS_H

#include "eb_internal.h"
#include "eb_source.h"

namespace quelvant {

// The fuller record of a book, beyond the seven fields of eb_meta. Every
// reader takes one; nullptr asks for eb_meta alone.
struct full_record;

// Reader contract: fills the zeroed record meta (and full, when not null);
// 0, or -1 with the slot set, and a DRM-protected book sets meta->drm. May
// throw bad_alloc. A whole buffer has a NUL at data[len].
using buffer_reader = int (*)(const char *data, size_t len, eb_meta *meta, int want_cover,
                              full_record *full);
using source_reader = int (*)(byte_source &src, eb_meta *meta, int want_cover, full_record *full);
// True when the whole file data[0, len) (NUL at data[len]) is of the format.
using content_sniff = bool (*)(const char *data, size_t len);

// What a reader returns, with no message set, when the file turns out to be
// of no format the library reads; the dispatcher names the file.
constexpr int k_unsupported = -2;

bool sniff_epub(const char *data, size_t len);
int parse_epub(byte_source &src, eb_meta *meta, int want_cover, full_record *full);

bool sniff_fb2(const char *data, size_t len);
int parse_fb2(const char *data, size_t len, eb_meta *meta, int want_cover, full_record *full);
// The same reading by position: the book object of a large book from its
// head and one pass over the rest in pieces; the rest loaded whole.
int parse_fb2_source(byte_source &src, eb_meta *meta, int want_cover, full_record *full);

bool sniff_mobi(const char *data, size_t len);
int parse_mobi(byte_source &src, eb_meta *meta, int want_cover, full_record *full);

// An FB2 book inside a ZIP archive (.fb2.zip, .fbz).
bool sniff_fb2_zip(const char *data, size_t len);
int parse_fb2_zip(byte_source &src, eb_meta *meta, int want_cover, full_record *full);

// A PalmDB file (.prc, .pdb): a Mobipocket book or a plain PalmDOC text.
bool sniff_palm(const char *data, size_t len);
int parse_palm(byte_source &src, eb_meta *meta, int want_cover, full_record *full);

// Comic archives: pages in a ZIP archive (.cbz), or in a RAR, 7z or tar
// archive (.cbr, .cb7, .cbt) read through libarchive.
bool sniff_comic_zip(const char *data, size_t len);
int parse_comic_zip(byte_source &src, eb_meta *meta, int want_cover, full_record *full);
bool sniff_comic_archive(const char *data, size_t len);
int parse_comic_archive(byte_source &src, eb_meta *meta, int want_cover, full_record *full);

// PDF documents, read through qpdf.
bool sniff_pdf(const char *data, size_t len);
int parse_pdf(byte_source &src, eb_meta *meta, int want_cover, full_record *full);

// The whole-buffer form of a positioned reader.
template <source_reader Read>
int read_from_memory(const char *data, size_t len, eb_meta *meta, int want_cover,
                     full_record *full) {
    memory_source src(data, len);
    return Read(src, meta, want_cover, full);
}

} // namespace quelvant

#endif
