// SPDX-License-Identifier: MIT
// The cover rule's reading of page 1, shared by both PDF readers: which
// images the page's content draws and at what size, and whether an image's
// filters leave its stored bytes a JPEG or JPEG 2000 file.
#ifndef QUELVANT_EB_PDF_CONTENT_H
#define QUELVANT_EB_PDF_CONTENT_H

#include <string>
#include <string_view>
#include <vector>

namespace quelvant {

// What a page's content does with images.
struct pdf_drawing {
    std::vector<std::string> images; // XObject names drawn, in order
    std::vector<double> areas;       // the area each covers
    bool other_images = false;       // an inline image or a form was drawn
};

// One pass over the content (its streams joined), linear in it.
pdf_drawing scan_pdf_content(std::string_view content);

// The media type of an image stored as JPEG or JPEG 2000 under lossless
// filters only (its /Filter names in order), or nullptr.
const char *pdf_stored_image_type(const std::vector<std::string> &filters);

// True for the filters that qpdf's generalized decoding undoes and that may
// stand before the JPEG or JPEG 2000 one.
bool pdf_lossless_filter(std::string_view name);

} // namespace quelvant

#endif
