// SPDX-License-Identifier: MIT
// The objects of a PDF as our own reader finds them: from the trailer at
// the end, through the cross-reference sections (classic tables, whose
// fixed 20-byte entries are read one at a time, and cross-reference
// streams, inflated once and their predictor undone only as far as the
// entries asked for), to each object asked for, read from the file or
// from its object stream. Work per object, never per page: nothing is read
// that the record does not use. Whatever this reader does not take exactly
// as qpdf would (encryption, hybrid files, damage, filters other than Flate,
// an object stream inside another) gives up (pdf_syntax::fallback).
#ifndef QUELVANT_EB_PDF_OBJECTS_H
#define QUELVANT_EB_PDF_OBJECTS_H

#include "eb_pdf_syntax.h"
#include "eb_source.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct libdeflate_decompressor;

namespace quelvant {

// An object: its value (kind stream, with its dictionary's bytes, for a
// stream), and for a stream where its data lies in the file.
struct pdf_object {
    pdf_syntax::value v;
    uint64_t data_at = 0;
    uint64_t data_len = 0;
};

// Bytes the reader makes (inflated data): not zeroed before they are
// written, and cut to their size once it is known, so that a guess of room
// holds no memory afterwards.
class pdf_made_bytes {
  public:
    // Room for n bytes, the earlier ones dropped; throws bad_alloc.
    char *room(size_t n);
    // Keeps the first n bytes of the room.
    void fit(size_t n);
    char *data() const { return data_.get(); }
    size_t size() const { return size_; }
    std::string_view view() const { return {data_.get(), size_}; }

  private:
    struct freer {
        void operator()(char *p) const;
    };
    std::unique_ptr<char, freer> data_;
    size_t size_ = 0;
};

// What a stream's data is read for: an image stored as JPEG or JPEG 2000
// comes as that file, its last filter not undone.
enum class data_mode { plain, image };

// Reads ranges of the source, keeping the last few windows: the trailer,
// the table's entries and objects written next to each other cost one read.
class pdf_window_reader {
  public:
    explicit pdf_window_reader(byte_source &src) : src_(src) {}
    uint64_t size() const { return src_.size(); }
    // [off, off + n) clipped to the end of the file, valid until the next
    // call; gives up when a read fails.
    std::string_view at(uint64_t off, size_t n);
    // The bytes already read from off to the end of their window; 0 when
    // none are.
    size_t held(uint64_t off) const;
    // The same, in storage of the caller's that outlives the reader's windows.
    std::string_view keep(uint64_t off, size_t n, std::string &store);

  private:
    struct window {
        uint64_t off = 0;
        std::string bytes;
    };
    byte_source &src_;
    window windows_[4];
    size_t next_ = 0;
};

class pdf_objects {
  public:
    explicit pdf_objects(byte_source &src);
    ~pdf_objects();
    pdf_objects(const pdf_objects &) = delete;
    pdf_objects &operator=(const pdf_objects &) = delete;

    // The header's version ("1.7").
    const std::string &version() const { return version_; }
    // The newest trailer dictionary.
    const pdf_syntax::dict &trailer() const { return trailer_; }
    // v itself, or the object it refers to (kind stream for a stream).
    pdf_syntax::value resolve(const pdf_syntax::value &v);
    // The stream a value is or refers to; nullptr for any other value.
    const pdf_object *stream_of(const pdf_syntax::value &v);
    // A dictionary value's entries (resolved first); empty for any other
    // value, streams included, as qpdf's keys of a non-dictionary are null.
    const pdf_syntax::dict &dict_of(const pdf_syntax::value &v);
    // A stream's own dictionary.
    const pdf_syntax::dict &stream_dict(const pdf_object &s);
    // A stream's /Filter names, in order.
    std::vector<std::string> filters(const pdf_object &s);
    // True when every entry of every cross-reference section is well formed
    // (a classic table's, a stream's types and the ranges of its fields), as
    // qpdf checks when it opens a document; the reader itself reads only the
    // entries it uses.
    bool entries_sound();
    // A stream's data with its filters (Flate only) undone, at most cap
    // bytes; false when it is longer. Gives up on what qpdf must decide. An
    // image keeps its last filter (JPEG or JPEG 2000).
    bool stream_data(const pdf_object &s, size_t cap, std::string &out,
                     data_mode mode = data_mode::plain);

  private:
    struct section;
    struct entry {
        int type = 0; // 0 free, 1 in the file, 2 in an object stream
        uint64_t field2 = 0, field3 = 0;
    };
    struct object_stream;
    struct inflater_freer {
        void operator()(libdeflate_decompressor *d) const;
    };

    void read_header();
    uint64_t find_startxref();
    void read_sections(uint64_t start);
    std::unique_ptr<section> read_section(uint64_t at);
    std::unique_ptr<section> read_table(uint64_t at);
    std::unique_ptr<section> read_xref_stream(uint64_t at);
    std::optional<entry> find(long long number);
    entry table_entry(uint64_t at);
    const unsigned char *xref_row(section &s, uint64_t r);
    bool stream_rows_sound(const section &s);
    const pdf_object &load(long long number, int gen);
    pdf_object parse_at(uint64_t at, long long number, int gen, std::string &store);
    pdf_object parse_object(std::string_view w, bool complete, uint64_t at, long long number,
                            int gen, std::unique_ptr<pdf_syntax::dict> &entries);
    void find_stream_data(uint64_t data_at, const pdf_syntax::dict &d, pdf_object &obj);
    object_stream &object_stream_of(long long number);
    pdf_syntax::value in_object_stream(object_stream &os, long long number);
    const pdf_syntax::dict &entries(std::string_view raw);
    libdeflate_decompressor *inflater();
    // The filters of s to undo (each Flate, else it gives up), an image's
    // last one left.
    std::vector<std::string> flate_layers(const pdf_object &s, data_mode mode);
    bool inflate_layers(std::string_view raw, size_t layers, size_t cap, pdf_made_bytes &out);
    // An object stream's data, filters undone, up to the limit of one stream.
    bool object_stream_data(const pdf_object &s, pdf_made_bytes &out);

    pdf_window_reader reader_;
    std::string version_;
    pdf_syntax::dict trailer_;
    std::vector<std::unique_ptr<section>> sections_;
    struct loaded {
        std::string bytes;
        pdf_object object;
        int gen = 0;
        bool done = false;
    };
    std::map<long long, std::unique_ptr<loaded>> objects_;
    std::map<long long, std::unique_ptr<object_stream>> object_streams_;
    std::map<const char *, std::unique_ptr<pdf_syntax::dict>> dicts_;
    // One decompressor for every stream the document inflates.
    std::unique_ptr<libdeflate_decompressor, inflater_freer> inflater_;
    size_t loads_ = 0;
    int depth_ = 0;
};

} // namespace quelvant

#endif
