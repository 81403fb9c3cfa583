// SPDX-License-Identifier: MIT
// The metadata record and its JSON form.
#include "eb_json.h"
#include "eb_support.h"

#include <cstring>

using namespace quelvant;

namespace {

std::string_view or_empty(const char *s) {
    return s ? std::string_view(s) : std::string_view();
}

void write_book(json_writer &w, const eb_meta &m) {
    w.StartObject();
    w.Key("drm");
    w.Bool(m.drm != 0);
    write_string(w, "format", or_empty(m.format));
    write_string(w, "title", or_empty(m.title));
    write_string(w, "author", or_empty(m.author));
    write_string(w, "language", or_empty(m.language));
    write_string(w, "series", or_empty(m.series));
    write_string(w, "series_index", or_empty(m.series_index));
    w.Key("has_cover");
    w.Bool(m.has_cover != 0 || m.cover_len != 0);
    if (m.asin && m.asin[0])
        write_string(w, "asin", m.asin);
    size_t mime_len = strnlen(m.cover_mime, sizeof m.cover_mime);
    if (mime_len)
        write_string(w, "cover_mime", std::string_view(m.cover_mime, mime_len));
    w.EndObject();
}

} // namespace

extern "C" {

void eb_meta_init(eb_meta *meta) {
    std::memset(meta, 0, sizeof *meta);
}

void eb_meta_free(eb_meta *meta) {
    std::free(meta->title);
    std::free(meta->author);
    std::free(meta->language);
    std::free(meta->series);
    std::free(meta->series_index);
    std::free(meta->asin);
    std::free(meta->format);
    std::free(meta->cover_data);
    eb_meta_init(meta);
}

char *eb_meta_to_json(const eb_meta *meta) {
    char *text = nullptr;
    try {
        json_sink sink;
        json_writer w(sink);
        write_book(w, *meta);
        text = sink.release();
    } catch (...) {
        text = nullptr;
    }
    if (!text)
        eb_set_error("json write failed");
    return text;
}

} // extern "C"
