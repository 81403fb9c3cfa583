// SPDX-License-Identifier: MIT
// Sample comic archives and zipped FB2 books for the seeds, the truncation
// tests and the benchmark: pages in an order only natural sorting gets right,
// a ComicInfo.xml with every field the reader maps, and members a reader
// must pass by, in each archive kind.
#ifndef QUELVANT_GEN_COMIC_GEN_H
#define QUELVANT_GEN_COMIC_GEN_H

#include "archive_gen.h"

#include <string>
#include <vector>

namespace ebgen {

// pages of tiny JPEGs ("page1.jpg"...), ComicInfo.xml and two members to
// skip; page_bytes pads each page to about that size.
std::vector<archive_file> sample_comic_files(int pages = 3, size_t page_bytes = 0);

std::string sample_cbz(int pages = 3, size_t page_bytes = 0); // our own ZIP writer
std::string sample_cbr(int pages = 3, size_t page_bytes = 0); // our own RAR 4 writer
std::string sample_cb7(int pages = 3, size_t page_bytes = 0); // libarchive's 7z writer
std::string sample_cbt(int pages = 3, size_t page_bytes = 0); // libarchive's tar writer
std::string sample_fb2_zip();                                 // sample_fb2() deflated

} // namespace ebgen

#endif
