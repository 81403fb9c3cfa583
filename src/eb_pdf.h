// SPDX-License-Identifier: MIT
// What the parts of the PDF reader share: the open document, and the guard
// that every indirect object passes before qpdf resolves it. Objects kept in
// object streams are read by inflating their stream whole; the guard inflates
// each such stream once first, into nothing, and refuses a stream that holds
// too much, claims too many objects, or lies itself inside an object stream.
#ifndef QUELVANT_EB_PDF_H
#define QUELVANT_EB_PDF_H

#include "eb_pdf_facts.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace quelvant {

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
    // The same with no filter decoded (the data as stored, decrypted).
    bool stored_data(QPDFObjectHandle stream, size_t cap, std::string &out);
    // The same with every filter decoded, of a stream made apart from the
    // document (no object of the document's is checked); false when one
    // cannot be.
    bool decoded_data(QPDFObjectHandle stream, size_t cap, std::string &out);

    QPDF &qpdf() { return q_; }

  private:
    void check_object_stream(int number);

    QPDF &q_;
    std::map<QPDFObjGen, QPDFXRefEntry> xref_;
    std::set<int> checked_streams_;
};

// The version, protection, page count, Info dictionary and XMP packet.
void read_pdf_metadata(pdf_doc &doc, pdf_facts &facts);

// The cover: page 1's one image covering most of it, stored as JPEG or
// JPEG 2000; its bytes too when want_cover.
void read_pdf_cover(pdf_doc &doc, bool want_cover, pdf_facts &facts);

} // namespace quelvant

#endif
