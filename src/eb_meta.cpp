// SPDX-License-Identifier: MIT
// The metadata record and its JSON form.
#include "eb_book_keys.h"
#include "eb_json.h"
#include "eb_support.h"

#include <cstring>

using namespace quelvant;

namespace {

// Keys come out in the order of the book_keys table. A flag is written even when false, while an
// empty text is left out only if its entry is marked only_when_set.
void write_book(json_writer &w, const eb_meta &m) {
    w.StartObject();
    for (const book_key &k : book_keys) {
        if (k.kind == key_kind::flag) {
            w.Key(k.key);
            w.Bool(k.flag(m));
            continue;
        }
        std::string_view text = k.text(m);
        if (!k.only_when_set || !text.empty())
            write_string(w, k.key, text);
    }
    w.EndObject();
}

} // namespace

extern "C" {

void eb_meta_init(eb_meta *meta) {
    std::memset(meta, 0, sizeof *meta);
}

// The record must have been zeroed by eb_meta_init before its first use, since each pointer goes
// to free as it stands. The struct itself stays with the caller.
void eb_meta_free(eb_meta *meta) {
    std::free(meta->title);
    std::free(meta->author);
    std::free(meta->language);
    std::free(meta->series);
    std::free(meta->series_index);
    std::free(meta->asin);
    std::free(meta->format);
    std::free(meta->cover_data);
    // Zeroing nulls the freed pointers, so a second call is harmless and the record can be filled
    // again.
    eb_meta_init(meta);
}

char *eb_meta_to_json(const eb_meta *meta) {
    return guarded<char *>(
        nullptr,
        [&] {
            json_sink sink;
            json_writer w(sink);
            write_book(w, *meta);
            // The second release gives up ownership, so the text outlives the sink and passes to
            // the caller.
            return sink.release().release();
        },
        "json write failed");
}

} // extern "C"
