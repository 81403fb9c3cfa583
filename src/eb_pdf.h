// SPDX-License-Identifier: MIT
// What the parts of the PDF reader share: the open document, and the guard
// that every indirect object passes before qpdf resolves it. Objects kept in
// object streams are read by inflating their stream whole; the guard inflates
// each such stream once first, into nothing, and refuses a stream that holds
// too much, claims too many objects, or lies itself inside an object stream.
#ifndef QUELVANT_EB_PDF_H
#define QUELVANT_EB_PDF_H

#include "eb_readers.h"
#include "eb_support.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace quelvant {

// The most bytes one object stream, a content stream or the XMP packet may
// inflate to, and the most objects an object stream may claim.
constexpr size_t k_max_pdf_stream = 64u << 20;
constexpr long long k_max_objects_in_stream = 1000000;
// The deepest page tree walked to the first page.
constexpr int k_max_page_depth = 64;

// A PDF that breaks one of the reader's limits.
struct pdf_limit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class pdf_doc {
  public:
    explicit pdf_doc(QPDF &q);

    // h itself, once its object (when indirect) passed the guard; throws
    // pdf_limit.
    QPDFObjectHandle checked(QPDFObjectHandle h);
    // The key of a dictionary, checked; null when h is no dictionary.
    QPDFObjectHandle key(QPDFObjectHandle h, const char *name);
    // A stream's data with the generalized filters decoded, at most cap
    // bytes; false when it is longer or cannot be decoded.
    bool stream_data(QPDFObjectHandle stream, size_t cap, std::string &out);

    QPDF &qpdf() { return q_; }

  private:
    void check_object_stream(int number);

    QPDF &q_;
    std::map<QPDFObjGen, QPDFXRefEntry> xref_;
    std::set<int> checked_streams_;
};

// The page count, title, people, dates... of the document into meta and
// full.
void read_pdf_metadata(pdf_doc &doc, eb_meta *meta, full_record *full);

// The cover: page 1's one image covering most of it, stored as JPEG or
// JPEG 2000; its bytes into meta when want_cover.
void read_pdf_cover(pdf_doc &doc, eb_meta *meta, int want_cover, full_record *full);

} // namespace quelvant

#endif
