// SPDX-License-Identifier: MIT
// PDF documents written with qpdf's API: an Info dictionary and an XMP
// packet of chosen texts, any number of pages, a first page drawing one
// image (a JPEG, or anything under chosen filters) at a chosen size,
// object streams, encryption, and hostile variants (a security handler of
// another name, a broken cross-reference offset, an object stream that
// inflates beyond any sane size).
#ifndef QUELVANT_GEN_PDF_GEN_H
#define QUELVANT_GEN_PDF_GEN_H

#include <string>
#include <utility>
#include <vector>

namespace ebgen {

struct pdf_params {
    // Info dictionary entries ("/Title", text) written as PDF text strings
    // (UTF-16BE when not plain ASCII).
    std::vector<std::pair<std::string, std::string>> info;
    std::string xmp; // the /Metadata stream's packet; "" writes none
    int pages = 2;
    // Page 1's image: its stored bytes ("" for a text-only first page), its
    // /Filter as PDF syntax, and the share of the page (612x792) it is drawn
    // at, from the lower left corner.
    std::string image;
    std::string image_filter = "/DCTDecode";
    double image_scale = 1.0;
    int images_drawn = 1; // how many times page 1 draws it
    bool object_streams = false;
    std::string user_password; // encrypts (AES-256) when either is set
    std::string owner_password;
    // Pads the Info dictionary with a string of this many spaces, inside an
    // object stream: a small file whose object stream inflates to that size.
    size_t info_padding = 0;
};

std::string build_pdf(const pdf_params &p);

// A complete document: Info and XMP metadata, a JPEG cover on page 1 and
// `pages` pages in all.
pdf_params sample_pdf_params(int pages = 3);
std::string sample_pdf(int pages = 3);

// The same document with "/Standard" replaced by a handler of another name.
std::string with_security_handler(std::string pdf, const std::string &name9);
// The same document with its startxref offset pointing elsewhere.
std::string with_broken_startxref(std::string pdf);

} // namespace ebgen

#endif
