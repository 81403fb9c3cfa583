// SPDX-License-Identifier: MIT
// quelvant-ebook dupes: groups of catalogued books that are the same file,
// the same edition or probably the same work, with the one to keep.
#include "cli_args.h"
#include "cli_catalogue.h"
#include "cli_commands.h"
#include "cli_report.h"
#include "cli_table.h"
#include "cli_text.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>

namespace qcli {

namespace {

// Reads the books not marked gone into one vector and looks for groups in it by equal hash, by
// shared identifiers and by equal title and author keys. Groups hold indices into that vector, so
// it must stay unchanged until the output is built. The passes append to one list, and a book can
// turn up in groups of different kinds. Each group is then sorted to put the book to keep first;
// both the text and the JSON writer rely on that position, so sorting has to come before either.
constexpr const char *dupes_help =
    "Usage: quelvant-ebook dupes --db FILE [--by content|isbn|title-author] [--json]\n"
    "Lists groups of books in the catalogue FILE that are probably duplicates:\n"
    "\n"
    "  content       the same file (equal SHA-256)\n"
    "  isbn          the same edition: the same ISBN (compared as ISBN-13) or the\n"
    "                same identifier of another scheme (ASIN, DOI, UUID...)\n"
    "  title-author  probably the same work: equal titles and authors once\n"
    "                case, accents, articles and punctuation are set aside and\n"
    "                \"Last, First\" is read as \"First Last\"\n"
    "\n"
    "Without --by all three kinds are listed. Each group names the book to keep:\n"
    "an EPUB before any other format, then the largest file (then the first path).\n"
    "Nothing is deleted.\n"
    "\n"
    "      --db FILE    the catalogue (made by 'quelvant-ebook index')\n"
    "      --by KIND    only groups of this kind\n"
    "      --json       print a JSON array of groups: \"by\", \"key\", \"keep\" (a\n"
    "                   path) and \"books\" (each with \"id\", \"path\", \"format\",\n"
    "                   \"size\" and \"keep\")\n"
    "  -h, --help       show this help\n";

// A catalogue row cut down to what grouping and printing use. An empty sha256 or work keeps the
// book out of the grouping by that field. live_books fills the members by position, so their order
// here must match the initialiser there.
struct listed_book {
    int64_t id = 0;
    std::string path, format, sha256, work;
    int64_t size = 0;
};

// The books are indices into the vector from live_books, not database ids. While groups are being
// collected their order means nothing; order_for_keeping sets it.
struct dupe_group {
    const char *by;
    std::string key;
    std::vector<size_t> books; // keep first
};

std::vector<listed_book> live_books(database &db) {
    // Sorting by path fixes the indices, so groups list their members in the same order on each
    // run over the same catalogue.
    statement s = db.prepare("SELECT id, path, coalesce(format, ''), size, sha256, title_key, "
                             "authors_key FROM books WHERE gone = 0 ORDER BY path");
    std::vector<listed_book> out;
    while (s.step()) {
        // The values follow the member order of listed_book, not the column order: size is column
        // 3 but comes last, and work starts empty.
        listed_book b{s.int_at(0), s.text_at(1), s.text_at(2), s.text_at(4), {}, s.int_at(3)};
        // Without a title there is nothing to compare the work by.
        if (!s.text_at(5).empty())
            b.work = s.text_at(5) + "/" + s.text_at(6);
        out.push_back(std::move(b));
    }
    return out;
}

// The keep rule: an EPUB first, then the largest, then the first path.
void order_for_keeping(std::vector<size_t> &members, const std::vector<listed_book> &books) {
    // Size is compared only between books that are both EPUB or both not. A 2 MB EPUB thus goes
    // before a 9 MB PDF, while of two EPUBs the 5 MB one goes before the 3 MB one.
    std::sort(members.begin(), members.end(), [&](size_t a, size_t b) {
        const listed_book &x = books[a], &y = books[b];
        bool xe = x.format == "epub", ye = y.format == "epub";
        if (xe != ye)
            return xe;
        if (x.size != y.size)
            return x.size > y.size;
        return x.path < y.path;
    });
}

// Groups books by equal values of the member that field points to. The map hands the groups over
// in ascending key order.
void groups_by_field(const char *by, const std::vector<listed_book> &books,
                     std::string listed_book::*field, std::vector<dupe_group> &out) {
    std::map<std::string, std::vector<size_t>> keyed;
    // Empty values are skipped, or all books without a title would form one group.
    for (size_t i = 0; i < books.size(); ++i)
        if (!(books[i].*field).empty())
            keyed[books[i].*field].push_back(i);
    for (auto &[key, members] : keyed)
        if (members.size() > 1)
            out.push_back({by, key, std::move(members)});
}

// Follows parent links to the book that stands for the whole set, pointing each visited entry at
// its grandparent to shorten later walks. With links 3 to 2 to 1 to 0, a call for 3 links 3 to 1,
// moves to 1 and ends at 0.
size_t find_root(std::vector<size_t> &parent, size_t i) {
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

// Books sharing any identifier are one edition, even through a third book
// (an EPUB with the ISBN and the ASIN, an AZW3 with the ASIN only). A group's
// key is its first shared identifier, ISBNs first.
void groups_by_identifier(database &db, const std::vector<listed_book> &books,
                          std::vector<dupe_group> &out) {
    // Translates database ids into vector indices; an id not found belongs to a book that
    // live_books left out.
    std::map<int64_t, size_t> by_id;
    for (size_t i = 0; i < books.size(); ++i)
        by_id[books[i].id] = i;
    std::vector<std::pair<std::string, std::vector<size_t>>> shared;
    // The first sort term is 0 for ISBNs and 1 for other schemes, which puts ISBNs first. Sorting
    // by scheme and value also makes equal identifiers adjacent, so comparing with the last entry
    // is enough to collect them.
    statement s = db.prepare("SELECT scheme || ':' || value, book_id FROM identifiers "
                             "ORDER BY scheme <> 'isbn', scheme, value, book_id");
    while (s.step()) {
        auto it = by_id.find(s.int_at(1));
        if (it == by_id.end())
            continue; // a book marked gone
        std::string k = s.text_at(0);
        if (shared.empty() || shared.back().first != k)
            shared.push_back({std::move(k), {}});
        shared.back().second.push_back(it->second);
    }
    // Each book starts as its own root, a set of one.
    std::vector<size_t> parent(books.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Joins all holders of an identifier to the set of its first holder. If books 0 and 1 share an
    // ISBN and books 1 and 2 an ASIN, the first list links 1 to 0 and the second links 2 to the
    // root of 1, so all three end under 0.
    for (const auto &[k, members] : shared)
        for (size_t m : members)
            parent[find_root(parent, m)] = find_root(parent, members[0]);
    // Runs after all joins, because a root can change while sets are still merging. emplace keeps
    // the first key stored for a root, so an ISBN wins over other schemes.
    std::map<size_t, std::string> key;
    for (const auto &[k, members] : shared)
        if (members.size() > 1)
            key.emplace(find_root(parent, members[0]), k);
    std::map<size_t, std::vector<size_t>> components;
    for (size_t i = 0; i < books.size(); ++i)
        components[find_root(parent, i)].push_back(i);
    // A set of two or more arose from a shared identifier, so its root has a key. The kind reads
    // "isbn" even when that key is of another scheme.
    for (auto &[root, members] : components)
        if (members.size() > 1)
            out.push_back({"isbn", key[root], std::move(members)});
}

std::string group_json(const dupe_group &g, const std::vector<listed_book> &books) {
    std::string out = "{\"by\":\"";
    out.append(g.by).append("\",\"key\":");
    append_json_string(out, g.key);
    out += ",\"keep\":";
    // Index 0 is the book to keep, and a group has at least two members, so the access is valid.
    append_json_string(out, books[g.books[0]].path);
    out += ",\"books\":[";
    for (size_t i = 0; i < g.books.size(); ++i) {
        const listed_book &b = books[g.books[i]];
        out += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(b.id) + ",\"path\":";
        append_json_string(out, b.path);
        out += ",\"format\":";
        append_json_string(out, b.format);
        // Only the first member gets "keep":true, matching the path given above.
        out += ",\"size\":" + std::to_string(b.size) + ",\"keep\":" + (i ? "false}" : "true}");
    }
    return out + "]}";
}

std::string groups_text(const std::vector<dupe_group> &groups,
                        const std::vector<listed_book> &books) {
    std::string out;
    for (const dupe_group &g : groups) {
        // The blank line goes before each group but the first, so the output does not end with
        // one.
        out += std::string(out.empty() ? "" : "\n") + g.by + " " + printable(g.key) + "\n";
        std::vector<table_row> rows{{"", "FORMAT", "SIZE", "PATH"}};
        for (size_t i = 0; i < g.books.size(); ++i) {
            const listed_book &b = books[g.books[i]];
            rows.push_back({i ? "" : "keep", b.format, std::to_string(b.size), b.path});
        }
        std::string table = render_table(std::move(rows), 0, "...");
        // If the table had no newline, find would give npos, and adding 1 wraps to 0, which keeps
        // the whole text.
        out += table.substr(table.find('\n') + 1); // without the header line
    }
    return out;
}

} // namespace

int run_dupes(std::span<char *const> args) {
    static constexpr std::array<option_def, 4> defs{
        {{'\0', "db", true}, {'\0', "by", true}, {'\0', "json", false}, {'h', "help", false}}};
    parsed_args a = parse_args(args, defs);
    if (a.has("help")) {
        put_out(dupes_help);
        return exit_ok;
    }
    std::string db_path = db_option(a);
    // An absent --by becomes the empty string, which the tests below take as a request for all
    // three kinds.
    std::string by = a.value("by").value_or("");
    if (!by.empty() && by != "content" && by != "isbn" && by != "title-author")
        throw usage_error("--by takes content, isbn or title-author, not '" + by + "'");
    if (!a.operands().empty())
        throw usage_error("dupes takes no operands");
    // Passing false means that a missing catalogue is not created by a command that only lists.
    std::unique_ptr<database> db = open_catalogue(db_path, false);
    std::vector<listed_book> books = live_books(*db);
    std::vector<dupe_group> groups;
    if (by.empty() || by == "content")
        groups_by_field("content", books, &listed_book::sha256, groups);
    if (by.empty() || by == "isbn")
        groups_by_identifier(*db, books, groups);
    if (by.empty() || by == "title-author")
        groups_by_field("title-author", books, &listed_book::work, groups);
    for (dupe_group &g : groups)
        order_for_keeping(g.books, books);
    if (a.has("json")) {
        // Without groups this still prints an empty array, while the text form prints nothing; the
        // exit status is the same.
        std::string out = "[";
        for (size_t i = 0; i < groups.size(); ++i)
            out.append(i ? "," : "").append(group_json(groups[i], books));
        put_out(out + "]\n");
    } else {
        put_out(groups_text(groups, books));
    }
    return exit_ok;
}

} // namespace qcli
