// SPDX-License-Identifier: MIT
#include "cli_template.h"

#include "cli_args.h"
#include "eb_book_keys.h"

#include <algorithm>
#include <cctype>

namespace qcli {

namespace {

// The placeholders of the template language: the book keys a plan reads,
// and "idx", the short name of the series index.
std::vector<std::string> placeholder_names() {
    std::vector<std::string> names;
    for (const quelvant::book_key &k : quelvant::book_keys)
        if (k.in_rename_input)
            names.emplace_back(k.key);
    names.emplace_back("idx");
    return names;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters where char is signed: tolower is undefined for the negative values that
    // bytes from 0x80 up have there.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Levenshtein distance kept in a single row: after pass i, row[j] is the fewest insertions,
// deletions and substitutions between the first i characters of a and the first j of b. "titel"
// against "title" gives 2, as swapped neighbours cost two substitutions.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Still the value of the previous pass; it must be saved before row[j] is overwritten,
            // since the next column needs it as its diagonal.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known placeholder nearest to name (letter case ignored), when it is
// near enough to be a slip.
std::string nearest(std::string_view name) {
    std::string best;
    // Only a distance below this counts, so at most two edits are forgiven; on a tie the earlier
    // placeholder stays.
    size_t best_distance = 3;
    for (const std::string &known : placeholder_names()) {
        size_t d = edit_distance(lower(name), known);
        if (d < best_distance)
            best = known, best_distance = d;
    }
    return best;
}

[[noreturn]] void template_error(const std::string &what, const std::string &hint = {}) {
    throw usage_error(what + " (known placeholders: " + known_placeholders() + ")" + hint);
}

// The match is exact, letter case included: '{IDX}' is refused, but nearest() lowers it, finds
// distance 0 and suggests '{idx}'.
void check_placeholder(std::string_view name) {
    std::vector<std::string> known = placeholder_names();
    if (std::find(known.begin(), known.end(), name) != known.end())
        return;
    if (name.empty())
        template_error("empty placeholder '{}' in the template");
    std::string guess = nearest(name);
    template_error("unknown placeholder '{" + std::string(name) + "}' in the template",
                   guess.empty() ? "" : "; did you mean '{" + guess + "}'?");
}

} // namespace

std::string known_placeholders() {
    std::string out;
    for (const std::string &name : placeholder_names())
        out.append(out.empty() ? "{" : ", {").append(name).append("}");
    return out;
}

void check_name_template(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '}')
            template_error("unmatched '}' in the template '" + std::string(text) + "'");
        if (text[i] != '{')
            continue;
        // Searching for either brace catches a second '{' before the first is closed, so '{a{b}'
        // is an unmatched '{' and not a placeholder named 'a{b'.
        size_t close = text.find_first_of("{}", i + 1);
        if (close == std::string_view::npos || text[close] == '{')
            template_error("unmatched '{' in the template '" + std::string(text) + "'");
        check_placeholder(text.substr(i + 1, close - i - 1));
        // The loop's ++i then steps past the closing brace, which would otherwise be reported as
        // unmatched.
        i = close;
    }
}

std::vector<std::string> placeholders_in(std::string_view text) {
    std::vector<std::string> names;
    for (size_t open = text.find('{'); open != std::string_view::npos;
         open = text.find('{', open + 1)) {
        size_t close = text.find('}', open);
        if (close == std::string_view::npos)
            break;
        names.emplace_back(text.substr(open + 1, close - open - 1));
    }
    return names;
}

std::vector<std::string> check_folder_template(std::string_view text) {
    std::vector<std::string> levels;
    size_t start = 0;
    while (true) {
        size_t slash = text.find('/', start);
        // For the last level slash is npos, and npos - start still covers all that is left, so
        // substr takes the rest.
        std::string_view level = text.substr(start, slash - start);
        // A leading, trailing or doubled '/' gives an empty level, as does an empty template: 'a/'
        // yields 'a' and then ''.
        if (level.empty() || level == "." || level == "..")
            throw usage_error("folder level '" + std::string(level) + "' in the template '" +
                              std::string(text) + "': each level between '/' needs a name");
        check_name_template(level);
        levels.emplace_back(level);
        if (slash == std::string_view::npos)
            return levels;
        start = slash + 1;
    }
}

} // namespace qcli
