// SPDX-License-Identifier: MIT
#include "cli_book.h"

namespace qcli {

using quelvant::key_kind;

// index must be the position of k in book_keys, since both arrays are laid out by it; it is not
// checked.
std::string book_view::shown(const book_key &k, size_t index) const {
    if (k.kind == key_kind::flag)
        return flag[index] ? "yes" : "no";
    return text[index];
}

book_view view_of(const json_value &obj) {
    book_view b;
    b.path = text_of(obj, "path");
    b.failed = has_string(obj, "error");
    b.error = text_of(obj, "error");
    // Each position fills one of the two arrays, by the key's kind; the other keeps its default of
    // "" or false.
    for (size_t i = 0; i < book_keys.size(); ++i) {
        if (book_keys[i].kind == key_kind::flag)
            b.flag[i] = flag_of(obj, book_keys[i].key);
        else
            b.text[i] = text_of(obj, book_keys[i].key);
    }
    return b;
}

book_view view_of_entry(const std::string &path, const std::string &entry_json) {
    json_doc doc;
    if (!parse_json(doc, entry_json) || !doc.IsObject()) {
        book_view b;
        b.path = path;
        b.failed = true;
        b.error = "unreadable scan entry";
        return b;
    }
    book_view b = view_of(doc);
    // An entry that parses but has no path still gets the one the caller knows.
    if (b.path.empty())
        b.path = path;
    return b;
}

namespace {

// 0: always written text, 1: flags, 2: written only when set.
int shown_group(const book_key &k) {
    // This test comes first so that a flag written only when set falls in group 2, not with the
    // flags of group 1.
    if (k.only_when_set)
        return 2;
    return k.kind == key_kind::flag ? 1 : 0;
}

} // namespace

const std::vector<size_t> &shown_keys() {
    // Built on the first call and kept for the life of the program, so the reference returned
    // stays valid.
    static const std::vector<size_t> order = [] {
        std::vector<size_t> out;
        // One pass for each group keeps the order of book_keys within the group.
        for (int group = 0; group < 3; ++group)
            for (size_t i = 0; i < book_keys.size(); ++i)
                if (book_keys[i].in_scan_entry && shown_group(book_keys[i]) == group)
                    out.push_back(i);
        return out;
    }();
    return order;
}

} // namespace qcli
