// SPDX-License-Identifier: MIT
// quelvant-ebook query: lists of books from a catalogue, filtered.
#include "cli_args.h"
#include "cli_catalogue.h"
#include "cli_commands.h"
#include "cli_normalise.h"
#include "cli_pool.h"
#include "cli_report.h"
#include "cli_table.h"
#include "cli_text.h"

#include <array>
#include <unistd.h>

namespace qcli {

namespace {

// Turns the filter options into a WHERE clause with numbered placeholders, runs one SELECT over
// the catalogue and prints the rows as a table, a JSON array or CSV. build_filter composes only
// text and parameters; select_books registers the SQL function that this text may call, binds the
// parameters in the order they were pushed and copies each row into a query_row. The printers work
// from those rows alone, so the whole result is in memory before anything is written.
constexpr const char *query_help =
    "Usage: quelvant-ebook query --db FILE [--author X] [--series X] [--lang X]\n"
    "                            [--format X] [--missing cover|isbn|series]\n"
    "                            [--json | --csv]\n"
    "Lists the books of the catalogue FILE (those not gone), sorted by path.\n"
    "Every filter given must match:\n"
    "\n"
    "      --db FILE      the catalogue (made by 'quelvant-ebook index')\n"
    "      --author X     an author's name contains X (case, accents and\n"
    "                     punctuation aside; \"Last, First\" as \"First Last\")\n"
    "      --series X     the series name contains X (the same way)\n"
    "      --lang X       the language is X or a variant of it (en: en, en-GB)\n"
    "      --format X     the format is X (epub, fb2, mobi, azw3...)\n"
    "      --missing WHAT readable books without a cover, an ISBN or a series\n"
    "      --json         print a JSON array: one object per book with its\n"
    "                     catalogue fields and its full \"record\"\n"
    "      --csv          print CSV (RFC 4180) with a header row\n"
    "  -h, --help         show this help\n";

// A condition and the values of its placeholders. params[i] belongs to placeholder ?(i + 1), so a
// clause must take its number from params.size() + 1 before it pushes its value.
struct filter {
    std::string sql;
    std::vector<std::string> params;
};

// Every case also asks for a NULL error, so a book that could not be read is not listed as lacking
// something. The user's word only selects one of three fixed texts and needs no placeholder.
void add_missing(filter &f, const std::string &what) {
    if (what == "cover")
        f.sql += " AND b.error IS NULL AND b.has_cover = 0";
    else if (what == "isbn")
        f.sql += " AND b.error IS NULL AND b.isbn IS NULL";
    else if (what == "series")
        f.sql += " AND b.error IS NULL AND b.series IS NULL";
    else
        throw usage_error("--missing takes cover, isbn or series, not '" + what + "'");
}

// Changes A to Z alone and leaves the bytes of multibyte characters untouched, as SQLite's
// built-in lower() does by default. The two are compared with each other in the language and
// format filters, so they must agree: "EN-gb" becomes "en-gb".
std::string ascii_lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The WHERE clause with a placeholder for every value: nothing the user typed
// becomes SQL text.
filter build_filter(const parsed_args &a) {
    // Each later clause begins with " AND", so this first condition must stay for the text to be
    // valid SQL.
    filter f{"b.gone = 0", {}};
    // A search text of punctuation alone folds to nothing; it is then looked
    // for as it is written.
    if (auto x = a.value("author")) {
        // EXISTS rather than a join keeps a book with two matching authors from being listed
        // twice.
        std::string key = name_key(*x);
        f.sql += std::string(" AND EXISTS (SELECT 1 FROM authors a WHERE a.book_id = b.id AND "
                             "instr(") +
                 (key.empty() ? "a.name" : "a.name_key") + ", ?" +
                 std::to_string(f.params.size() + 1) + ") > 0)";
        // The value must have the same form as the column chosen above: the key goes with
        // name_key, the text as typed with name.
        f.params.push_back(key.empty() ? *x : key);
    }
    if (auto x = a.value("series")) {
        // The stored series is folded by quelvant_fold while the query runs, so folded() shapes
        // both sides of the comparison.
        std::string key = folded(*x);
        f.sql += std::string(" AND b.series IS NOT NULL AND instr(") +
                 (key.empty() ? "b.series" : "quelvant_fold(b.series)") + ", ?" +
                 std::to_string(f.params.size() + 1) + ") > 0";
        f.params.push_back(key.empty() ? *x : key);
    }
    if (auto x = a.value("lang")) {
        // One numbered placeholder is used three times, so a single pushed value serves them all.
        // For "en" the second test takes the first 2 + 1 characters: "en-gb" gives "en-", which
        // equals "en" || "-", while "eng" gives "eng" and does not match.
        std::string n = "?";
        n += std::to_string(f.params.size() + 1);
        f.sql += " AND (lower(b.language) = " + n + " OR substr(lower(b.language), 1, length(" + n +
                 ") + 1) = " + n + " || '-')";
        f.params.push_back(ascii_lower(*x));
    }
    if (auto x = a.value("format")) {
        // The whole format must be equal, letter case aside; a part of it is not enough, unlike in
        // the author and series filters.
        f.sql += " AND lower(b.format) = ?" + std::to_string(f.params.size() + 1);
        f.params.push_back(ascii_lower(*x));
    }
    if (auto x = a.value("missing"))
        add_missing(f, *x);
    return f;
}

// The code behind quelvant_fold in SQL. NULL in gives NULL out. sqlite3_value_bytes is called
// after sqlite3_value_text, the order that makes the byte count belong to the UTF-8 text.
void fold_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const auto *text = reinterpret_cast<const char *>(sqlite().sqlite3_value_text(argv[0]));
    if (!text) {
        sqlite().sqlite3_result_null(ctx);
        return;
    }
    // SQLite calls this from C code, through which no C++ exception may pass, so whatever is
    // thrown becomes an out-of-memory result of the query.
    try {
        std::string out = folded(std::string_view(text, sqlite().sqlite3_value_bytes(argv[0])));
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because out is
        // destroyed at the end of this block.
        sqlite().sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (...) {
        sqlite().sqlite3_result_error_nomem(ctx);
    }
}

// One result row. Columns coalesced in the SELECT arrive as empty strings when they are NULL, and
// row_json turns the empty ones back into null.
struct query_row {
    int64_t id = 0, size = 0, mtime_ns = 0;
    bool has_cover = false, drm = false;
    std::string path, format, title, series, series_index, language, isbn, sha256, partial_md5,
        error, record;
    std::vector<std::string> authors;
    bool has_record = false;
};

// Undoes the group_concat of select_books, whose char(31) is the '\x1f' looked for here: "A\x1fB"
// gives A and B. Empty text gives an empty list rather than one empty name.
std::vector<std::string> split_units(const std::string &s) {
    std::vector<std::string> out;
    if (s.empty())
        return out;
    size_t from = 0;
    for (size_t at; (at = s.find('\x1f', from)) != std::string::npos; from = at + 1)
        out.push_back(s.substr(from, at - from));
    out.push_back(s.substr(from));
    return out;
}

std::vector<query_row> select_books(database &db, const filter &f) {
    // Must come before prepare, because SQLite looks up function names when it compiles a
    // statement.
    db.register_function("quelvant_fold", 1, fold_function);
    // The order of the columns is the order of the indexes read below, from 0 for the id to 16 for
    // the authors; a column put in the middle shifts all that follow. The innermost SELECT sorts
    // the names by position before they are joined.
    statement s = db.prepare(
        "SELECT b.id, b.path, coalesce(b.format, ''), coalesce(b.title, ''), "
        "coalesce(b.series, ''), coalesce(b.series_index, ''), coalesce(b.language, ''), "
        "coalesce(b.isbn, ''), b.has_cover, b.drm, b.size, b.mtime_ns, b.sha256, "
        "b.partial_md5, coalesce(b.error, ''), (SELECT record FROM records WHERE book_id = b.id), "
        "(SELECT group_concat(name, char(31)) FROM "
        "(SELECT name FROM authors WHERE book_id = b.id ORDER BY position)) "
        "FROM books b WHERE " +
        f.sql + " ORDER BY b.path");
    // SQLite counts parameters from 1, params from 0.
    for (size_t i = 0; i < f.params.size(); ++i)
        s.bind(static_cast<int>(i + 1), std::string_view(f.params[i]));
    std::vector<query_row> out;
    while (s.step()) {
        query_row r;
        r.id = s.int_at(0);
        r.path = s.text_at(1);
        r.format = s.text_at(2);
        r.title = s.text_at(3);
        r.series = s.text_at(4);
        r.series_index = s.text_at(5);
        r.language = s.text_at(6);
        r.isbn = s.text_at(7);
        r.has_cover = s.int_at(8) != 0;
        r.drm = s.int_at(9) != 0;
        r.size = s.int_at(10);
        r.mtime_ns = s.int_at(11);
        r.sha256 = s.text_at(12);
        r.partial_md5 = s.text_at(13);
        r.error = s.text_at(14);
        // Keeps a NULL record apart from its text, so that row_json can write null; splicing in an
        // empty string would leave the member without a value and break the JSON.
        r.has_record = !s.is_null(15);
        r.record = s.text_at(15);
        r.authors = split_units(s.text_at(16));
        out.push_back(std::move(r));
    }
    return out;
}

std::string joined_authors(const std::vector<std::string> &authors) {
    std::string out;
    for (const std::string &a : authors)
        out.append(out.empty() ? "" : "; ").append(a);
    return out;
}

// Writes its own leading comma, so it may only follow a member already in the object. With
// null_empty an empty value becomes null.
void json_member(std::string &out, const char *key, const std::string &value, bool null_empty) {
    out.append(",\"").append(key).append("\":");
    if (null_empty && value.empty())
        out += "null";
    else
        append_json_string(out, value);
}

// The id opens the object without a comma, which lets every later member begin with one. The path
// and the two hashes stay strings even when empty.
std::string row_json(const query_row &r) {
    std::string out = "{\"id\":" + std::to_string(r.id);
    json_member(out, "path", r.path, false);
    json_member(out, "format", r.format, true);
    json_member(out, "title", r.title, true);
    out += ",\"authors\":[";
    for (size_t i = 0; i < r.authors.size(); ++i) {
        out += i ? "," : "";
        append_json_string(out, r.authors[i]);
    }
    out += "]";
    json_member(out, "series", r.series, true);
    json_member(out, "series_index", r.series_index, true);
    json_member(out, "language", r.language, true);
    json_member(out, "isbn", r.isbn, true);
    out += std::string(",\"has_cover\":") + (r.has_cover ? "true" : "false") +
           ",\"drm\":" + (r.drm ? "true" : "false") + ",\"size\":" + std::to_string(r.size) +
           ",\"mtime_ns\":" + std::to_string(r.mtime_ns);
    json_member(out, "sha256", r.sha256, false);
    json_member(out, "partial_md5", r.partial_md5, false);
    json_member(out, "error", r.error, true);
    // The record is the library's own JSON text, stored as it was written.
    return out + ",\"record\":" + (r.has_record ? r.record : "null") + "}";
}

std::string csv_line(const std::vector<std::string> &fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i)
        out.append(i ? "," : "").append(csv_field(fields[i]));
    return out + "\r\n";
}

// The header and the rows list the same sixteen columns by hand; a change to one needs the same
// change in the other. Several authors share one field, as in "A; B", and the record is left out.
std::string rows_csv(const std::vector<query_row> &rows) {
    std::string out = csv_line({"id", "path", "format", "title", "authors", "series",
                                "series_index", "language", "isbn", "has_cover", "drm", "size",
                                "mtime_ns", "sha256", "partial_md5", "error"});
    for (const query_row &r : rows)
        out +=
            csv_line({std::to_string(r.id), r.path, r.format, r.title, joined_authors(r.authors),
                      r.series, r.series_index, r.language, r.isbn, r.has_cover ? "true" : "false",
                      r.drm ? "true" : "false", std::to_string(r.size), std::to_string(r.mtime_ns),
                      r.sha256, r.partial_md5, r.error});
    return out;
}

// A book with an error shows the message in its title cell. Both kinds of row fill seven cells, to
// match the header.
std::string rows_table(const std::vector<query_row> &rows) {
    std::vector<table_row> t{{"FORMAT", "TITLE", "AUTHOR", "SERIES", "INDEX", "LANG", "PATH"}};
    for (const query_row &r : rows) {
        if (!r.error.empty())
            t.push_back({"error", r.error, "", "", "", "", r.path});
        else
            t.push_back({r.format, r.title, joined_authors(r.authors), r.series, r.series_index,
                         r.language, r.path});
    }
    // Only a terminal gives a width to fit; a pipe or a file gets 0.
    size_t width = ::isatty(STDOUT_FILENO) == 1 ? terminal_columns(STDOUT_FILENO) : 0;
    return render_table(std::move(t), width, "...");
}

} // namespace

int run_query(std::span<char *const> args) {
    static constexpr std::array<option_def, 9> defs{{{'\0', "db", true},
                                                     {'\0', "author", true},
                                                     {'\0', "series", true},
                                                     {'\0', "lang", true},
                                                     {'\0', "format", true},
                                                     {'\0', "missing", true},
                                                     {'\0', "json", false},
                                                     {'\0', "csv", false},
                                                     {'h', "help", false}}};
    parsed_args a = parse_args(args, defs);
    // Tested right after parsing, so that help is shown without --db and even when other options
    // clash.
    if (a.has("help")) {
        put_out(query_help);
        return exit_ok;
    }
    std::string db_path = db_option(a);
    if (a.has("json") && a.has("csv"))
        throw usage_error("--json and --csv exclude each other");
    if (!a.operands().empty())
        throw usage_error("query takes no operands");
    // Built before the catalogue is opened, so a wrong --missing word is a usage error whatever
    // the state of the file.
    filter f = build_filter(a);
    std::unique_ptr<database> db = open_catalogue(db_path, false);
    std::vector<query_row> rows = select_books(*db, f);
    if (a.has("json")) {
        // Without rows the brackets still close, and the output is an empty array.
        std::string out = "[";
        for (size_t i = 0; i < rows.size(); ++i)
            out.append(i ? "," : "").append(row_json(rows[i]));
        put_out(out + "]\n");
    } else if (a.has("csv")) {
        put_out(rows_csv(rows));
    } else {
        put_out(rows_table(rows));
    }
    return exit_ok;
}

} // namespace qcli
