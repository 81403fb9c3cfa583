// SPDX-License-Identifier: MIT
// qpdf's half of the PDF reader lives in a module of its own,
// <libdir>/quelvant_ebook/libquelvant_ebook_pdf.so, loaded when our own
// reader first leaves a document to it: a process that reads no such PDF
// never loads qpdf and its dependencies (gnutls, libjpeg...).
//
// What crosses between the module and its loader is plain C: the loader may
// be the tool built with the library's code and its own copy of the C++
// runtime inside it, while the module and qpdf use the system's. So no C++
// object, string or exception crosses: the document's bytes come in through
// callbacks, and the facts go back as runs of bytes that the module owns
// until its release function is called. The module and its loader come from
// one build; the number below changes whenever what crosses between them
// does.
#ifndef QUELVANT_EB_PDF_MODULE_H
#define QUELVANT_EB_PDF_MODULE_H

#include "eb_pdf_facts.h"

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The document's bytes. size gives its length; read copies the n bytes at
// off to dst and returns 1, or 0 when they are not all there. Neither may
// throw; both are called on the thread that called eb_pdf_module_read.
struct eb_pdf_module_source {
    void *context;
    uint64_t (*size)(void *context);
    int (*read)(void *context, uint64_t off, size_t n, void *dst);
};

// A run of bytes that the module owns; data may be NULL when len is 0.
struct eb_pdf_module_bytes {
    const char *data;
    size_t len;
};

// The Info dictionary's fields (in the order of k_pdf_module_info).
enum { EB_PDF_MODULE_INFO_FIELDS = 8 };

// A reading's outcome and the facts it found (quelvant::pdf_facts as plain
// data): status is a quelvant::pdf_status, why its reason; the facts count
// only when status is ok. owner holds what the runs point into.
struct eb_pdf_module_facts {
    int status;
    eb_pdf_module_bytes why;
    eb_pdf_module_bytes version;
    int encrypted;
    long pages;
    int has_info;
    eb_pdf_module_bytes info[EB_PDF_MODULE_INFO_FIELDS];
    int has_xmp;
    eb_pdf_module_bytes xmp;
    int has_cover;
    eb_pdf_module_bytes cover_ref, cover_media_type, cover_bytes;
    int xref_rebuilt;
    void *owner;
};

// What the module exports, by name for dlsym. eb_pdf_module_abi: the number
// below. eb_pdf_module_read: the facts of src as qpdf finds them, into out
// (which need not be initialised); always to be followed by
// eb_pdf_module_release(out), which frees what the runs point into.
int eb_pdf_module_abi(void) noexcept;
void eb_pdf_module_read(const eb_pdf_module_source *src, int want_cover,
                        eb_pdf_module_facts *out) noexcept;
void eb_pdf_module_release(eb_pdf_module_facts *facts) noexcept;
}

namespace quelvant {

constexpr int k_pdf_module_abi = 2;
// In a library directory: that directory, then this.
constexpr const char k_pdf_module_path[] = "quelvant_ebook/libquelvant_ebook_pdf.so";

// The Info fields as eb_pdf_module_facts.info holds them.
constexpr std::string info_fields::*k_pdf_module_info[EB_PDF_MODULE_INFO_FIELDS] = {
    &info_fields::title,   &info_fields::author,   &info_fields::subject, &info_fields::keywords,
    &info_fields::creator, &info_fields::producer, &info_fields::created, &info_fields::modified};

// The facts as qpdf finds them, through the module (loaded once, by
// whichever thread comes first); `unavailable` with the reason when it
// cannot be loaded.
pdf_outcome read_pdf_facts_with_qpdf(byte_source &src, bool want_cover, pdf_facts &facts);

} // namespace quelvant

#endif
