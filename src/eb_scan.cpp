// SPDX-License-Identifier: MIT
// The directory scan: one entry per ebook file lying directly in a directory.
#include "eb_book_keys.h"
#include "eb_json.h"
#include "eb_support.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>

using namespace quelvant;

namespace {

struct dir_closer {
    void operator()(DIR *d) const noexcept { closedir(d); }
};

// Copies the members of the book object that an entry carries, each only
// under its JSON type, in the book object's order.
void copy_book_members(json_writer &w, const json_value &book) {
    for (const book_key &k : book_keys) {
        const json_value *v = k.in_scan_entry ? find_member(book, k.key) : nullptr;
        if (!v)
            continue;
        if (k.kind == key_kind::flag && v->IsBool()) {
            w.Key(k.key);
            w.Bool(v->GetBool());
        } else if (k.kind == key_kind::text && v->IsString()) {
            write_string(w, k.key, std::string_view(v->GetString(), v->GetStringLength()));
        }
    }
}

void write_entry(json_writer &w, const char *path) {
    c_str text(ebook_info(path));
    w.StartObject();
    write_string(w, "path", path);
    if (!text) {
        write_string(w, "error", ebook_last_error());
    } else {
        // Our own output may carry a book's bytes that are not UTF-8; they
        // belong in the entry, so this read does not validate the encoding.
        json_doc book;
        if (parse_json(book, text.get(), false) && book.IsObject())
            copy_book_members(w, book);
    }
    w.EndObject();
}

char *scan_entry_json(const char *path) {
    json_sink sink;
    json_writer w(sink);
    write_entry(w, path);
    return sink.release().release();
}

char *scan_dir(const char *dir) {
    std::unique_ptr<DIR, dir_closer> stream(opendir(dir));
    if (!stream) {
        eb_set_error("cannot open dir: %s (%s)", dir, std::strerror(errno));
        return nullptr;
    }
    json_sink sink;
    json_writer w(sink);
    w.StartArray();
    std::string path;
    while (struct dirent *entry = readdir(stream.get())) {
        const char *name = entry->d_name;
        if (name[0] == '.')
            continue;
        char ext[32];
        if (!eb_is_ebook_ext(eb_ext_lower(name, ext, sizeof ext)))
            continue;
        path.assign(dir).append("/").append(name);
        write_entry(w, path.c_str());
    }
    stream.reset();
    w.EndArray();
    return sink.release().release();
}

} // namespace

extern "C" {

char *eb_scan_entry(const char *path) {
    if (!path)
        return nullptr;
    return guarded<char *>(nullptr, [&] { return scan_entry_json(path); });
}

char *ebook_scan_dir(const char *dir) {
    eb_clear_error();
    if (!dir) {
        eb_set_error("NULL dir");
        return nullptr;
    }
    return guarded<char *>(
        nullptr, [&] { return scan_dir(dir); }, "json write failed");
}

} // extern "C"
