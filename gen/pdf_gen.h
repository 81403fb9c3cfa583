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

// An incremental update appended to a document: a new Info dictionary with
// this title (and the old entries' texts gone), in a classic
// cross-reference section whose /Prev points to the document's own.
std::string with_incremental_update(std::string pdf, const std::string &title);

// Documents written byte by byte, for what qpdf's writer never makes: each
// object's body ("<< ... >>", or a stream from raw_stream), numbered from 1;
// an object with in_stream set is listed, in a cross-reference stream, as
// the index-th object of that object stream and is not written itself.
struct raw_object {
    std::string body;
    int in_stream = 0;
    int index = 0;
};
struct raw_pdf {
    std::string version = "1.7";
    std::vector<raw_object> objects;
    std::string trailer; // entries beside /Size, "/Root 1 0 R /Info 5 0 R"
    bool xref_stream = false;
    // The cross-reference stream Flate-compressed under PNG predictors, its
    // rows taking the types of png_types in turn (each a digit, 0 to 4).
    bool png_rows = false;
    std::string png_types = "01234";
    std::string eol = "\n";
};
std::string write_raw_pdf(const raw_pdf &p);
// A stream object's body: the dictionary's entries, /Length, the data.
std::string raw_stream(const std::string &entries, const std::string &data);
// zlib's compression of data, for /FlateDecode streams.
std::string flate(const std::string &data);

// A document whose Info dictionary lies in an object stream that lies in
// another, and so on `depth` times.
std::string nested_object_streams_pdf(int depth);
// A hand-written document that takes the syntax's less common paths: string
// escapes, hex strings, escaped names, PDFDocEncoding and UTF-16 texts, an
// indirect /Length, a page tree of three levels with inherited attributes,
// a content array, comments; lines ending in eol; a cross-reference
// stream under every PNG predictor when xref_stream.
std::string hand_written_pdf(const std::string &eol = "\n", bool xref_stream = false);

// A document whose objects come after `fillers` objects nobody refers to,
// in a cross-reference stream whose rows take the PNG predictor types of
// png_types in turn: its rows are looked up far down the stream.
std::string many_rows_pdf(int fillers, const std::string &png_types);

// Every PDF the tests know, by name: the sample and its variants, the
// hostile ones, many pages with either cross-reference form.
std::vector<std::pair<std::string, std::string>> pdf_fixtures();

} // namespace ebgen

#endif
