// SPDX-License-Identifier: MIT
// The C interface of the image header reader and the thumbnail maker, for
// images the host already holds.
#include "eb_image.h"
#include "eb_json.h"
#include "eb_thumbnail.h"

#include <cstring>

using namespace quelvant;

namespace {

void fill_facts(const image_facts &f, eb_image_facts *out) {
    // Zeroing first leaves mime as "" when image_mime gives nullptr. The longest name,
    // "image/svg+xml", takes 14 bytes with its NUL and fits the 16 of mime.
    std::memset(out, 0, sizeof *out);
    if (const char *mime = image_mime(f.kind))
        std::memcpy(out->mime, mime, std::strlen(mime) + 1);
    out->width = f.width;
    out->height = f.height;
    out->bit_depth = f.bit_depth;
    out->components = f.components;
    out->progressive = f.progressive;
    out->animated = f.animated;
}

// A count of 0 means the header did not tell, so it is written as null: an SVG gets "width": null,
// not 0.
void write_count(json_writer &w, const char *key, unsigned value) {
    w.Key(key);
    if (value)
        w.Uint(value);
    else
        w.Null();
}

char *facts_json(const image_facts &f) {
    json_sink sink;
    json_writer w(sink);
    w.StartObject();
    w.Key("type");
    if (const char *mime = image_mime(f.kind))
        w.String(mime);
    else
        w.Null();
    write_count(w, "width", f.width);
    write_count(w, "height", f.height);
    write_count(w, "bit_depth", f.bit_depth);
    write_count(w, "components", f.components);
    w.Key("progressive");
    w.Bool(f.progressive);
    w.Key("animated");
    w.Bool(f.animated);
    w.EndObject();
    // release() passes the text's ownership on; an empty result is thrown as bad_alloc, so callers
    // run this inside guarded.
    c_str text = sink.release();
    if (!text)
        throw std::bad_alloc();
    return text.release();
}

// With len 0 the pointer is ignored, so NULL with no bytes is an empty image.
std::string_view bytes_of(const void *data, size_t len) {
    return len ? std::string_view(static_cast<const char *>(data), len) : std::string_view();
}

} // namespace

extern "C" {

int eb_image_facts_of(const void *data, size_t len, eb_image_facts *out) {
    if (!out)
        return -1;
    image_facts f;
    // NULL with a nonzero len skips the reader: out is still filled, with zeros, and the result is
    // -1.
    if (data || len == 0)
        f = image_facts_of(bytes_of(data, len));
    fill_facts(f, out);
    // Only the kind decides: a JPEG cut after FF D8 FF returns 0 with a size of 0 x 0.
    return f.kind == image_kind::unknown ? -1 : 0;
}

char *ebook_image_info(const void *data, size_t len) {
    eb_clear_error();
    if (!data && len) {
        eb_set_error("NULL argument");
        return nullptr;
    }
    return guarded<char *>(nullptr,
                           [&] { return facts_json(image_facts_of(bytes_of(data, len))); });
}

unsigned char *eb_thumbnail_of(const void *data, size_t len, int max_px, const char *type,
                               size_t *out_len) {
    thumb_format format;
    if (!thumbnail_request(data || !len, out_len, max_px, type, format))
        return nullptr;
    // The return type is spelled out because nullptr and release() would deduce different types.
    return guarded<unsigned char *>(nullptr, [&]() -> unsigned char * {
        thumbnail t = make_thumbnail(bytes_of(data, len), max_px, format);
        if (!t.data) {
            // The reason goes through "%s" so that a percent sign in it is not read as a format.
            eb_set_error("%s", t.reason.c_str());
            return nullptr;
        }
        *out_len = t.len;
        return t.data.release();
    });
}

} // extern "C"
