// SPDX-License-Identifier: MIT
#include "cli_index_store.h"

#include <chrono>

namespace qcli {

// Moves book data between the SQLite catalogue and memory: load_books reads the whole books table,
// and catalogue_writer records one run through statements prepared once and rebound for each book.
// Constructing a writer inserts the runs row first, because its id goes into the run columns of
// the books written later; finish then completes that row. add and replace share one parameter
// layout, with bind_book filling 1 to 18 and the caller the rest. Only the constructor opens a
// transaction, so grouping the other writes is left to the user of db().
file_state state_of(const struct stat &st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::vector<stored_book> load_books(database &db) {
    // The column order fixes the indexes read below, 0 for id to 7 for gone. Rows marked gone are
    // loaded too.
    statement s = db.prepare("SELECT id, path, dev, ino, size, mtime_ns, sha256, gone FROM books");
    std::vector<stored_book> out;
    while (s.step()) {
        stored_book b;
        b.id = s.int_at(0);
        b.path = s.text_at(1);
        // SQLite integers are signed, so bind_state stores dev and ino as int64_t and the casts
        // here undo that: a value above 2^63-1 is negative in the table but comes back unchanged.
        b.state = {static_cast<uint64_t>(s.int_at(2)), static_cast<uint64_t>(s.int_at(3)),
                   s.int_at(4), s.int_at(5)};
        b.sha256 = s.text_at(6);
        b.gone = s.int_at(7) != 0;
        out.push_back(std::move(b));
    }
    return out;
}

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Columns 1-18 of add and replace: the file, its fingerprints, the fields.
constexpr const char *book_columns =
    "path, dev, ino, size, mtime_ns, sha256, partial_md5, format, title, series, "
    "series_index, language, isbn, has_cover, drm, title_key, authors_key, error";

std::optional<std::string> or_null(const std::string &s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

void bind_state(statement &s, int at, const file_state &f) {
    // Fills four parameters in a row; with at = 2 they are 2 to 5, which is where each statement
    // using this has dev, ino, size and mtime_ns.
    s.bind(at, static_cast<int64_t>(f.dev))
        .bind(at + 1, static_cast<int64_t>(f.ino))
        .bind(at + 2, f.size)
        .bind(at + 3, f.mtime_ns);
}

void bind_book(statement &s, const std::string &path, const file_fingerprint &f,
               const book_record &r) {
    // The numbers follow book_columns, which insert_ counts through its plain ? marks and update_
    // spells out as ?1 to ?18. Column, placeholder and bind number have to change together.
    s.bind(1, std::string_view(path));
    bind_state(s, 2, state_of(f.st));
    s.bind(6, std::string_view(f.sha256)).bind(7, std::string_view(f.partial_md5));
    s.bind(8, or_null(r.format)).bind(9, or_null(r.title)).bind(10, or_null(r.series));
    s.bind(11, or_null(r.series_index)).bind(12, or_null(r.language)).bind(13, or_null(r.isbn));
    s.bind(14, int64_t{r.has_cover}).bind(15, int64_t{r.drm});
    s.bind(16, std::string_view(r.title_key)).bind(17, std::string_view(r.authors_key));
    // The error is kept only when there is no JSON. A successful read gives nullopt, so replace
    // also wipes the error of an earlier failed one.
    s.bind(18, r.json ? std::nullopt : std::optional<std::string>(r.error));
}

statement start_run(database &db, const std::string &roots_json, bool recursive) {
    statement s = db.prepare("INSERT INTO runs (started_ns, roots, recursive) VALUES (?, ?, ?)");
    s.bind(1, now_ns()).bind(2, std::string_view(roots_json)).bind(3, int64_t{recursive});
    return s;
}

} // namespace

// insert_ uses ?19 twice, giving a new book the same added_run and changed_run; update_ sets only
// changed_run, so the run that first found the book is kept. update_ and move_ both reset gone,
// which brings back a book that had disappeared.
catalogue_writer::catalogue_writer(database &db, const std::string &roots_json, bool recursive)
    : db_(db), insert_(db.prepare(std::string("INSERT INTO books (") + book_columns +
                                  ", added_run, changed_run) VALUES "
                                  "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?19,?19)")),
      update_(db.prepare(
          "UPDATE books SET path=?1, dev=?2, ino=?3, size=?4, mtime_ns=?5, sha256=?6, "
          "partial_md5=?7, format=?8, title=?9, series=?10, series_index=?11, language=?12, "
          "isbn=?13, has_cover=?14, drm=?15, title_key=?16, authors_key=?17, error=?18, "
          "changed_run=?19, gone=0, gone_run=NULL WHERE id=?20")),
      move_(db.prepare("UPDATE books SET path=?1, dev=?2, ino=?3, size=?4, mtime_ns=?5, "
                       "gone=0, gone_run=NULL WHERE id=?6")),
      gone_(db.prepare("UPDATE books SET gone=1, gone_run=?1 WHERE id=?2")),
      put_record_(db.prepare("INSERT OR REPLACE INTO records (book_id, record) VALUES (?, ?)")),
      clear_record_(db.prepare("DELETE FROM records WHERE book_id=?")),
      clear_authors_(db.prepare("DELETE FROM authors WHERE book_id=?")),
      clear_identifiers_(db.prepare("DELETE FROM identifiers WHERE book_id=?")),
      add_author_(db.prepare("INSERT OR IGNORE INTO authors (book_id, position, name, name_key) "
                             "VALUES (?,?,?,?)")),
      add_identifier_(
          db.prepare("INSERT OR IGNORE INTO identifiers (book_id, scheme, value) VALUES (?,?,?)")) {
    transaction t(db_);
    start_run(db_, roots_json, recursive).run();
    run_ = db_.last_insert_id();
    t.commit();
}

// Needed before write_lists on a book that already has rows: going from three authors to one would
// otherwise leave positions 1 and 2 behind, and a book that no longer gives JSON would keep its
// old record.
void catalogue_writer::clear_lists(int64_t id) {
    clear_record_.bind(1, id).run();
    clear_authors_.bind(1, id).run();
    clear_identifiers_.bind(1, id).run();
}

void catalogue_writer::write_lists(int64_t id, const book_record &r) {
    if (r.json)
        put_record_.bind(1, id).bind(2, std::string_view(*r.json)).run();
    // The position counts from 0 in the book's own order. author_keys is read at the same index,
    // so it must be at least as long as authors.
    for (size_t i = 0; i < r.authors.size(); ++i)
        add_author_.bind(1, id)
            .bind(2, static_cast<int64_t>(i))
            .bind(3, std::string_view(r.authors[i]))
            .bind(4, std::string_view(r.author_keys[i]))
            .run();
    for (const book_identifier &i : r.identifiers)
        add_identifier_.bind(1, id)
            .bind(2, std::string_view(i.scheme))
            .bind(3, std::string_view(i.value))
            .run();
}

int64_t catalogue_writer::add(const std::string &path, const file_fingerprint &f,
                              const book_record &r) {
    bind_book(insert_, path, f, r);
    insert_.bind(19, run_).run();
    // Taken before write_lists, whose own inserts would change the last insert id.
    int64_t id = db_.last_insert_id();
    write_lists(id, r);
    return id;
}

void catalogue_writer::replace(int64_t id, const std::string &path, const file_fingerprint &f,
                               const book_record &r) {
    bind_book(update_, path, f, r);
    update_.bind(19, run_).bind(20, id).run();
    clear_lists(id);
    write_lists(id, r);
}

// Leaves the hash, the fields, the lists and changed_run as they are, so it fits only a file whose
// content is known to be the same.
void catalogue_writer::move(int64_t id, const std::string &path, const file_state &s) {
    move_.bind(1, std::string_view(path));
    bind_state(move_, 2, s);
    move_.bind(6, id).run();
}

// The row and its lists stay, so a later replace or move with this id can revive the book.
void catalogue_writer::mark_gone(int64_t id) {
    gone_.bind(1, run_).bind(2, id).run();
}

void catalogue_writer::finish(const run_counts &c) {
    statement s = db_.prepare("UPDATE runs SET finished_ns=?, added=?, changed=?, moved=?, "
                              "gone=?, unchanged=? WHERE id=?");
    s.bind(1, now_ns())
        .bind(2, static_cast<int64_t>(c.added))
        .bind(3, static_cast<int64_t>(c.changed))
        .bind(4, static_cast<int64_t>(c.moved))
        .bind(5, static_cast<int64_t>(c.gone))
        .bind(6, static_cast<int64_t>(c.unchanged))
        .bind(7, run_)
        .run();
}

} // namespace qcli
