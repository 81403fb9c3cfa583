// SPDX-License-Identifier: MIT
#include "cli_plan.h"

#include "cli_fs.h"
#include "cli_hash.h"
#include "cli_json.h"
#include "cli_names.h"
#include "cli_report.h"
#include "cli_text.h"
#include "cli_walk.h"

#include <map>
#include <unordered_map>
#include <unordered_set>

namespace qcli {

// Decides which scanned books can be planned, derives their names from a template and gives each a
// target path that no other book in its folder shares. plannable_books filters the scan through
// exclusion_of, and the caller then gets a stem and extension for each remaining book from
// template_stem. moves_to_targets passes the resulting plan_book list to assign_targets, which
// settles each target folder by itself, and keeps only books whose target differs from their path.
// Target lists run parallel to the book list, so positions must not shift between these steps.
plan_exclusion exclusion_of(const std::string &entry_json, const book_view &b) {
    if (b.failed)
        return {without_path(b.error, b.path) + "; left alone", true};
    if (b.text[key_index("format")].empty())
        return {"its metadata could not be read; left alone", true};
    // The plan reads and writes strict UTF-8 JSON only.
    if (!valid_utf8(entry_json))
        return {"name or metadata is not valid UTF-8; left alone", true};
    if (b.flag[key_index("drm")])
        return {"DRM-protected; left alone", false};
    if (b.text[key_index("title")].empty() && b.text[key_index("author")].empty())
        return {"no title or author to name it by; left alone", false};
    return {};
}

std::vector<plannable> plannable_books(const scan_result &r, bool &ok) {
    std::vector<plannable> out;
    for (size_t i = 0; i < r.entries.size(); ++i) {
        // The view is moved into the result only after exclusion_of has read it, and i is stored
        // with it because skipped books make the positions in out differ from those in r.
        book_view b = view_of_entry(r.paths[i], r.entries[i]);
        plan_exclusion ex = exclusion_of(r.entries[i], b);
        if (ex.reason.empty()) {
            out.push_back({i, std::move(b)});
            continue;
        }
        report(r.paths[i], ex.reason);
        // A book left alone by choice does not touch ok, and a false value from before is kept.
        ok = ok && !ex.failure;
    }
    return out;
}

std::optional<std::string> template_stem(const std::string &path, const std::string &entry_json,
                                         const char *pattern, std::string &ext) {
    // The library plans a JSON array of entries, so the single entry is wrapped in brackets, and
    // exactly one item must come back.
    std::string files = "[" + entry_json + "]";
    std::optional<std::string> text = take_text(ebook_rename_plan(files.c_str(), pattern));
    json_doc doc;
    if (!text || !parse_json(doc, *text) || !doc.IsArray() || doc.GetArray().Size() != 1) {
        report(path, std::string("cannot plan a name: ") + ebook_last_error());
        return std::nullopt;
    }
    const json_value &item = doc.GetArray()[0];
    if (text_of(item, "from") != path) {
        // The plan cuts very long paths; such a "from" names no file.
        report(path, "path too long to plan; left alone");
        return std::nullopt;
    }
    std::string to_name = text_of(item, "to_name");
    // The plan puts back the text after the file's last '.' (".zip" of a
    // ".fb2.zip"), or ".epub" when it has none.
    std::string base = base_name(path);
    std::string_view own = split_name(base).ext;
    // ext keeps the whole extension while put_back is only its last part. With ".fb2.zip",
    // put_back is ".zip", so "Dawn.zip" yields the stem "Dawn" and the caller can form
    // "Dawn.fb2.zip".
    ext = own.empty() ? ".epub" : std::string(own);
    std::string put_back = ext.substr(ext.rfind('.'));
    // The size is tested first so that the subtraction cannot wrap below zero. A name with another
    // ending is returned whole, with an empty ext, so that nothing is appended to it twice.
    if (to_name.size() < put_back.size() ||
        to_name.compare(to_name.size() - put_back.size(), put_back.size(), put_back)) {
        ext.clear();
        return to_name;
    }
    return to_name.substr(0, to_name.size() - put_back.size());
}

// The slash is kept, so a file name can be appended directly: "/a/b.epub" gives "/a/", and a bare
// "b.epub" gives "".
std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// The naming rules of one target folder.
struct folder_rules {
    bool ignore_case;
    // Two names collide when their keys are equal. Keys serve for comparing only; the name written
    // to disk comes from finish.
    std::string key(const std::string &name) const { return ignore_case ? case_key(name) : name; }
    std::string finish(const std::string &name) const {
        return ignore_case ? portable_name(name) : name;
    }
};

// Whether the book at its path already bears its name or a numbered form.
bool bears_its_name(const plan_book &b, const std::string &folder, const folder_rules &rules) {
    if (folder_of(b.path) != folder)
        return false;
    std::string base = base_name(b.path);
    std::optional<unsigned> n = number_of(split_name(base).stem, b.stem);
    // Rebuilding the full name from the number also checks the extension and the portable
    // spelling, so a file that differs in either of them is not taken as already named.
    return n && rules.finish(numbered(b.stem, *n) + b.ext) == base;
}

// The names in folder that are not books of the plan, by key.
std::unordered_map<std::string, std::string> others_in(const std::vector<plan_book> &books,
                                                       const std::vector<size_t> &group,
                                                       const std::string &folder,
                                                       const folder_rules &names) {
    std::unordered_set<std::string> sources;
    // Books of this group that already lie in the folder are set aside, as the plan itself decides
    // whether they keep their names.
    for (size_t i : group)
        if (folder_of(books[i].path) == folder)
            sources.insert(base_name(books[i].path));
    std::unordered_map<std::string, std::string> others;
    // std::move is only a cast here; the string is moved inside emplace, after the key has been
    // made from it. Of several names with one key, the first is kept.
    for (std::string &name : names_in(folder))
        if (!sources.count(name))
            others.emplace(names.key(name), std::move(name));
    return others;
}

// Fills the targets of one folder's books in two passes: first those that already bear their name,
// then the rest by number. An empty target means not yet decided, and claimed holds the key of
// every name that is taken.
void assign_in_folder(const std::vector<plan_book> &books, const std::vector<size_t> &group,
                      const std::string &folder, const target_rules &rules,
                      std::vector<std::string> &targets) {
    // Letter case is also ignored without --portable when the folder's own file system ignores it,
    // since two such names would be one file there.
    folder_rules names{rules.portable || ignores_case(folder)};
    std::unordered_map<std::string, std::string> others;
    if (rules.number_past_existing)
        others = others_in(books, group, folder, names);
    std::unordered_set<std::string> claimed;
    for (const auto &[key, name] : others)
        claimed.insert(key);
    // This pass must finish before numbers are given out, or a new book could take a name that a
    // later book already bears. If two books share a key, the second fails to insert and is
    // numbered below.
    for (size_t i : group)
        if (bears_its_name(books[i], folder, names) &&
            claimed.insert(names.key(base_name(books[i].path))).second)
            targets[i] = books[i].path;
    std::unordered_map<std::string, unsigned> next_number;
    for (size_t i : group) {
        if (!targets[i].empty())
            continue;
        const plan_book &b = books[i];
        // Remembers where the search for this stem and extension left off: three books named
        // "Dawn" take numbers 1, 2 and 3 without trying the lower ones again. '/' cannot occur in
        // a file name, so it keeps the two parts of the key apart.
        unsigned &next = next_number.try_emplace(names.key(b.stem + '/' + b.ext), 1).first->second;
        // A copy already made (same bytes under one of its names) is not made
        // again; finding it means looking from the first number on.
        for (unsigned n = rules.copies_stay_made ? 1 : next;; ++n) {
            std::string name = names.finish(numbered(b.stem, n) + b.ext);
            std::string key = names.key(name);
            auto other = others.find(key);
            if (rules.copies_stay_made && other != others.end() &&
                same_content(b.path, folder + other->second)) {
                // One file on disk stands for one source only. If two identical books were copied
                // as "Dawn" and "Dawn (2)", the next run matches the first book to "Dawn", and the
                // erased entry makes the second go on to "Dawn (2)". The name stays in claimed.
                others.erase(other);
                targets[i] = b.path;
                break;
            }
            if (claimed.insert(key).second) {
                targets[i] = folder + name;
                next = n + 1;
                break;
            }
        }
    }
}

} // namespace

std::vector<std::string> assign_targets(const std::vector<plan_book> &books,
                                        const target_rules &rules) {
    std::vector<std::string> targets(books.size());
    std::map<std::string, std::vector<size_t>> groups;
    // Indexes are added in input order, so within a folder the earlier book gets the lower number.
    for (size_t i = 0; i < books.size(); ++i)
        groups[books[i].folder].push_back(i);
    for (const auto &[folder, group] : groups)
        assign_in_folder(books, group, folder, rules, targets);
    return targets;
}

std::vector<planned_move> moves_to_targets(const std::vector<plan_book> &books,
                                           const target_rules &rules) {
    std::vector<std::string> targets = assign_targets(books, rules);
    std::vector<planned_move> moves;
    // A target equal to the book's own path is the sign that no step is needed, which covers books
    // in place and copies already made.
    for (size_t i = 0; i < books.size(); ++i)
        if (targets[i] != books[i].path)
            moves.push_back({books[i].path, std::move(targets[i])});
    return moves;
}

} // namespace qcli
