// SPDX-License-Identifier: MIT
// A thin RAII layer over SQLite: a connection, prepared statements whose
// parameters are always bound (never spliced into the SQL text) and a
// transaction that rolls back unless committed. SQLite is loaded by the first
// connection opened: the commands that use no catalogue do not load it.
#ifndef QUELVANT_CLI_SQLITE_H
#define QUELVANT_CLI_SQLITE_H

#include "eb_dl.h"

#include <cstdint>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qcli {

// A failure of the database; the message names the file.
struct db_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every function of SQLite used, by its own name and type.
#define CLI_SQLITE_FUNCTIONS(X)                                                                    \
    X(sqlite3_open_v2)                                                                             \
    X(sqlite3_close)                                                                               \
    X(sqlite3_close_v2)                                                                            \
    X(sqlite3_extended_result_codes)                                                               \
    X(sqlite3_busy_timeout)                                                                        \
    X(sqlite3_errcode)                                                                             \
    X(sqlite3_errmsg)                                                                              \
    X(sqlite3_errstr)                                                                              \
    X(sqlite3_exec)                                                                                \
    X(sqlite3_prepare_v2)                                                                          \
    X(sqlite3_finalize)                                                                            \
    X(sqlite3_create_function_v2)                                                                  \
    X(sqlite3_last_insert_rowid)                                                                   \
    X(sqlite3_bind_int64)                                                                          \
    X(sqlite3_bind_text64)                                                                         \
    X(sqlite3_bind_null)                                                                           \
    X(sqlite3_step)                                                                                \
    X(sqlite3_reset)                                                                               \
    X(sqlite3_clear_bindings)                                                                      \
    X(sqlite3_column_int64)                                                                        \
    X(sqlite3_column_type)                                                                         \
    X(sqlite3_column_text)                                                                         \
    X(sqlite3_column_bytes)                                                                        \
    X(sqlite3_value_text)                                                                          \
    X(sqlite3_value_bytes)                                                                         \
    X(sqlite3_result_null)                                                                         \
    X(sqlite3_result_text64)                                                                       \
    X(sqlite3_result_error_nomem)

struct sqlite_api {
    CLI_SQLITE_FUNCTIONS(EB_DL_MEMBER)
};

// The functions of SQLite; only once a database has been opened (which loads
// them).
const sqlite_api &sqlite();

class statement;

class database {
  public:
    // Opens (creating when asked) the database file at path.
    database(const std::string &path, bool create);
    ~database();
    database(const database &) = delete;
    database &operator=(const database &) = delete;

    // Runs SQL text that takes no parameters (schema, pragmas).
    void exec(const char *sql);
    // The same for cleaning up, where a failure has nothing left to undo.
    void exec_quietly(const char *sql) noexcept;
    statement prepare(std::string_view sql);
    int64_t pragma_int(const char *name);
    // A deterministic SQL function of n arguments, for this connection only.
    void register_function(const char *name, int n,
                           void (*fn)(sqlite3_context *, int, sqlite3_value **));
    int64_t last_insert_id() const { return sqlite().sqlite3_last_insert_rowid(db_); }
    const std::string &path() const { return path_; }
    [[noreturn]] void fail(std::string_view what) const;

  private:
    sqlite3 *db_ = nullptr;
    std::string path_;
};

class statement {
  public:
    statement(database &db, sqlite3_stmt *stmt) : db_(&db), stmt_(stmt) {}
    ~statement() { sqlite().sqlite3_finalize(stmt_); }
    statement(statement &&o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
    statement &operator=(statement &&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    statement &bind(int i, int64_t v);
    statement &bind(int i, std::string_view v); // bytes as they are
    statement &bind(int i, const std::optional<std::string> &v);
    statement &bind_null(int i);

    // True while a row is there; false when done.
    bool step();
    // Runs a statement that returns no rows and makes it ready again.
    void run();
    void reset();

    int64_t int_at(int col) const { return sqlite().sqlite3_column_int64(stmt_, col); }
    bool is_null(int col) const { return sqlite().sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::string text_at(int col) const;

  private:
    database *db_;
    sqlite3_stmt *stmt_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit()
// was called, so that an exception leaves the database as it was.
class transaction {
  public:
    explicit transaction(database &db);
    ~transaction();
    transaction(const transaction &) = delete;
    transaction &operator=(const transaction &) = delete;
    void commit();

  private:
    database &db_;
    bool open_ = true;
};

} // namespace qcli

#endif
