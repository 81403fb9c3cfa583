// SPDX-License-Identifier: MIT
#include "eb_pdf.h"

#include <qpdf/Pipeline.hh>

namespace quelvant {

namespace {

// Collects (or only counts) a stream's bytes, up to a cap.
class capped_sink final : public Pipeline {
  public:
    capped_sink(size_t cap, std::string *out) : Pipeline("capped", nullptr), cap_(cap), out_(out) {}
    void write(unsigned char const *data, size_t len) override {
        if (len > cap_ - seen_) {
            over_ = true;
            throw pdf_limit("stream too large");
        }
        seen_ += len;
        if (out_)
            out_->append(reinterpret_cast<const char *>(data), len);
    }
    void finish() override {}
    bool over() const { return over_; }

  private:
    size_t cap_;
    size_t seen_ = 0;
    bool over_ = false;
    std::string *out_;
};

bool pipe_capped(QPDFObjectHandle stream, size_t cap, std::string *out, bool &over,
                 qpdf_stream_decode_level_e level = qpdf_dl_generalized,
                 bool *attempted_out = nullptr) {
    capped_sink sink(cap, out);
    bool ok = false;
    bool attempted = false;
    try {
        // True when the data went through whole, filtered or (for JPEG and
        // JPEG 2000, which generalized decoding leaves alone) as stored.
        ok = stream.pipeStreamData(&sink, &attempted, 0, level, true);
    } catch (const pdf_limit &) {
        ok = false;
    }
    over = sink.over();
    if (attempted_out)
        *attempted_out = attempted;
    return ok && !over;
}

} // namespace

// Objects lie in object streams only where cross-reference streams list
// them: a sound document of a version before 1.5 with a classic table alone
// needs no copy of it, whose cost grows with the objects. A rebuilt table
// (qpdf warned) is always copied.
pdf_doc::pdf_doc(QPDF &q) : q_(q) {
    QPDFObjectHandle trailer = q.getTrailer();
    if (trailer.getKey("/Type").isNameAndEquals("/XRef") || trailer.hasKey("/XRefStm") ||
        q.getPDFVersion() >= "1.5" || q.anyWarnings())
        xref_ = q.getXRefTable();
}

void pdf_doc::check_object_stream(int number) {
    if (!checked_streams_.insert(number).second)
        return;
    auto it = xref_.find(QPDFObjGen(number, 0));
    if (it != xref_.end() && it->second.getType() == 2)
        throw pdf_limit("PDF object stream inside an object stream");
    QPDFObjectHandle s = q_.getObjectByID(number, 0);
    if (!s.isStream())
        return; // qpdf reports the damage when the object is resolved
    QPDFObjectHandle n = s.getDict().getKey("/N");
    if (n.isInteger() && (n.getIntValue() < 0 || n.getIntValue() > k_max_objects_in_stream))
        throw pdf_limit("PDF object stream claims too many objects");
    bool over = false;
    pipe_capped(s, k_max_pdf_stream, nullptr, over);
    if (over)
        throw pdf_limit("PDF object stream inflates beyond the limit");
}

QPDFObjectHandle pdf_doc::checked(QPDFObjectHandle h) {
    if (!h.isIndirect())
        return h;
    auto it = xref_.find(h.getObjGen());
    if (it != xref_.end() && it->second.getType() == 2)
        check_object_stream(it->second.getObjStreamNumber());
    return h;
}

QPDFObjectHandle pdf_doc::key(QPDFObjectHandle h, const char *name) {
    h = checked(h);
    if (!h.isDictionary())
        return QPDFObjectHandle::newNull();
    return checked(h.getKey(name));
}

bool pdf_doc::stream_data(QPDFObjectHandle stream, size_t cap, std::string &out) {
    stream = checked(stream);
    if (!stream.isStream())
        return false;
    bool over = false;
    return pipe_capped(stream, cap, &out, over);
}

bool pdf_doc::stored_data(QPDFObjectHandle stream, size_t cap, std::string &out) {
    stream = checked(stream);
    if (!stream.isStream())
        return false;
    bool over = false;
    return pipe_capped(stream, cap, &out, over, qpdf_dl_none);
}

bool pdf_doc::decoded_data(QPDFObjectHandle stream, size_t cap, std::string &out) {
    if (!stream.isStream())
        return false;
    bool over = false, attempted = false;
    return pipe_capped(stream, cap, &out, over, qpdf_dl_generalized, &attempted) && attempted;
}

} // namespace quelvant
