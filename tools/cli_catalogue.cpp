// SPDX-License-Identifier: MIT
#include "cli_catalogue.h"

#include "cli_args.h"
#include "cli_fs.h"

#include <array>

namespace qcli {

namespace {

// migrations[i] brings a catalogue from schema i to schema i + 1.
constexpr std::array<const char *, catalogue_schema> migrations{{
    R"sql(
CREATE TABLE books (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  dev INTEGER NOT NULL,
  ino INTEGER NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  partial_md5 TEXT NOT NULL,
  format TEXT,
  title TEXT,
  series TEXT,
  series_index TEXT,
  language TEXT,
  isbn TEXT,
  has_cover INTEGER NOT NULL DEFAULT 0,
  drm INTEGER NOT NULL DEFAULT 0,
  title_key TEXT NOT NULL DEFAULT '',
  authors_key TEXT NOT NULL DEFAULT '',
  error TEXT,
  gone INTEGER NOT NULL DEFAULT 0,
  added_run INTEGER NOT NULL,
  changed_run INTEGER NOT NULL,
  gone_run INTEGER
);
CREATE UNIQUE INDEX books_live_path ON books(path) WHERE gone = 0;
CREATE TABLE records (
  book_id INTEGER PRIMARY KEY REFERENCES books(id),
  record TEXT NOT NULL
);
CREATE TABLE authors (
  book_id INTEGER NOT NULL REFERENCES books(id),
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL,
  PRIMARY KEY (book_id, position)
) WITHOUT ROWID;
CREATE TABLE identifiers (
  book_id INTEGER NOT NULL REFERENCES books(id),
  scheme TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (book_id, scheme, value)
) WITHOUT ROWID;
CREATE INDEX identifiers_value ON identifiers(scheme, value);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  started_ns INTEGER NOT NULL,
  finished_ns INTEGER,
  roots TEXT NOT NULL,
  recursive INTEGER NOT NULL,
  added INTEGER,
  changed INTEGER,
  moved INTEGER,
  gone INTEGER,
  unchanged INTEGER
);
)sql",
}};

bool has_tables(database &db) {
    statement s = db.prepare("SELECT count(*) FROM sqlite_schema");
    return s.step() && s.int_at(0) > 0;
}

void check_identity(database &db, int64_t version) {
    int64_t app = db.pragma_int("application_id");
    if (app == catalogue_application_id)
        return;
    if (app != 0 || version != 0 || has_tables(db))
        throw db_error(db.path() + " is not a quelvant-ebook catalogue");
}

void migrate(database &db, int64_t from) {
    for (int64_t v = from; v < catalogue_schema; ++v) {
        transaction t(db);
        db.exec(migrations[static_cast<size_t>(v)]);
        std::string stamp = "PRAGMA user_version = " + std::to_string(v + 1) +
                            "; PRAGMA application_id = " + std::to_string(catalogue_application_id);
        db.exec(stamp.c_str());
        t.commit();
    }
}

} // namespace

std::unique_ptr<database> open_catalogue(const std::string &path, bool create) {
    if (!create && !path_exists(path))
        throw db_error("no catalogue at " + path + " (make one with 'quelvant-ebook index --db " +
                       path + " DIR')");
    auto db = std::make_unique<database>(path, create);
    int64_t version = db->pragma_int("user_version");
    check_identity(*db, version);
    if (version > catalogue_schema)
        throw db_error("database " + path +
                       " was written by a newer quelvant-ebook (catalogue schema " +
                       std::to_string(version) + "; this one reads schema " +
                       std::to_string(catalogue_schema) + " and older)");
    // A write-ahead log: a killed index loses at most its current batch, and
    // readers go on while an index writes.
    // A page cache that holds the indexes of a large collection, pages read
    // through a mapping rather than a system call each, and a log of up to
    // 64 MiB before its pages are copied into the database: a first index of
    // a large collection then takes two thirds of the time.
    db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
             "PRAGMA cache_size = -65536; PRAGMA mmap_size = 1073741824; "
             "PRAGMA wal_autocheckpoint = 16384");
    migrate(*db, version);
    return db;
}

std::string db_option(const parsed_args &a) {
    std::optional<std::string> db = a.value("db");
    if (!db || db->empty())
        throw usage_error("--db FILE is needed");
    return *db;
}

} // namespace qcli
