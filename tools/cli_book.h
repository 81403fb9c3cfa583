// SPDX-License-Identifier: MIT
// A book object or scan entry as the tool shows it. Its members are those of
// the library's one list of book keys (eb_book_keys.h), so a key added there
// reaches info, the CSV and the JSON without a change here.
#ifndef QUELVANT_CLI_BOOK_H
#define QUELVANT_CLI_BOOK_H

#include "cli_json.h"
#include "eb_book_keys.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qcli {

using quelvant::book_key;
using quelvant::book_keys;

// The position of key in book_keys; a name that is not there does not compile
// where it is used in a constant expression.
consteval size_t key_index(std::string_view key) {
    for (size_t i = 0; i < book_keys.size(); ++i)
        if (key == book_keys[i].key)
            return i;
    throw "not a book key";
}

struct book_view {
    std::string path;
    std::string error;
    bool failed = false;
    std::array<std::string, book_keys.size()> text{}; // text keys; "" when absent
    std::array<bool, book_keys.size()> flag{};        // flag keys

    const std::string &text_at(size_t k) const { return text[k]; }
    bool flag_at(size_t k) const { return flag[k]; }
    // A key's value as the readable forms show it: flags as yes/no.
    std::string shown(const book_key &k, size_t index) const;
};

book_view view_of(const json_value &obj);

// A scan entry read back; an entry that does not parse as an object keeps
// only its path (which the caller knows) and counts as failed.
book_view view_of_entry(const std::string &path, const std::string &entry_json);

// The keys the tool shows for a book, with their positions in book_keys: the
// keys of a scan entry, those always present first (text, then flags), then
// those written only when set. info's rows and the CSV columns follow it.
const std::vector<size_t> &shown_keys();

} // namespace qcli

#endif
