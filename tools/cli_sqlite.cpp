// SPDX-License-Identifier: MIT
#include "cli_sqlite.h"

#include <new>

namespace qcli {

namespace {

// Wraps an SQLite library that is loaded at run time, so each call goes through the function table
// returned by sqlite(). Opening a database fills that table; statements and transactions then work
// on the open connection. Errors meet in database::fail, which turns the connection's latest error
// into an exception.
bool find_functions(quelvant::dl_symbols &symbols, sqlite_api &api) {
    return true CLI_SQLITE_FUNCTIONS(EB_DL_FIND);
}

// The soname of Debian's libsqlite3-0.
quelvant::dl_library<sqlite_api> &library() {
    // Built on the first call and shared by all connections.
    static quelvant::dl_library<sqlite_api> sqlite("libsqlite3.so.0", "libsqlite3", find_functions);
    return sqlite;
}

// SQLite, loaded by the first connection; throws when it cannot be.
const sqlite_api &load_sqlite(const std::string &path) {
    std::string why;
    const sqlite_api *api = library().load(why);
    if (!api)
        throw db_error("cannot open database " + path + " (" + why + ")");
    return *api;
}

} // namespace

const sqlite_api &sqlite() {
    return library().api();
}

database::database(const std::string &path, bool create) : path_(path) {
    // Must come first, since every sqlite() call below needs the loaded functions.
    load_sqlite(path);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite().sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle with a detailed message; without one, only
        // the code can be explained. The text is copied before the close frees it.
        std::string message = db_ ? sqlite().sqlite3_errmsg(db_) : sqlite().sqlite3_errstr(rc);
        // The destructor does not run when a constructor throws, so the handle has to be closed
        // here.
        sqlite().sqlite3_close(db_);
        db_ = nullptr;
        throw db_error("cannot open database " + path + " (" + message + ")");
    }
    sqlite().sqlite3_extended_result_codes(db_, 1);
    // Another process indexing into the same file holds its write lock for
    // one batch at a time; waiting a little is better than failing at once.
    sqlite().sqlite3_busy_timeout(db_, 10000);
}

database::~database() {
    // With statements still open, close_v2 puts off freeing the connection until the last one is
    // finalized.
    sqlite().sqlite3_close_v2(db_);
}

// Call this right after the failing call, before another one on the same connection replaces the
// error. Lack of memory becomes std::bad_alloc instead of db_error.
void database::fail(std::string_view what) const {
    int code = sqlite().sqlite3_errcode(db_);
    if (code == SQLITE_NOMEM)
        throw std::bad_alloc();
    std::string message = sqlite().sqlite3_errmsg(db_);
    if (code == SQLITE_NOTADB)
        message = "not an SQLite database";
    throw db_error("database " + path_ + ": " + std::string(what) + " (" + message + ")");
}

void database::exec(const char *sql) {
    if (sqlite().sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("cannot run a statement");
}

void database::exec_quietly(const char *sql) noexcept {
    sqlite().sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

statement database::prepare(std::string_view sql) {
    sqlite3_stmt *stmt = nullptr;
    // The length is passed, so sql needs no terminating null. Only the first statement in the text
    // is compiled.
    if (sqlite().sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt,
                                    nullptr) != SQLITE_OK)
        fail("cannot prepare a statement");
    return statement(*this, stmt);
}

int64_t database::pragma_int(const char *name) {
    statement s = prepare(std::string("PRAGMA ") + name);
    return s.step() ? s.int_at(0) : 0;
}

void database::register_function(const char *name, int n,
                                 void (*fn)(sqlite3_context *, int, sqlite3_value **)) {
    // SQLITE_DETERMINISTIC is a promise that fn gives the same result for the same arguments.
    if (sqlite().sqlite3_create_function_v2(db_, name, n, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            nullptr, fn, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("cannot add a function");
}

statement &statement::bind(int i, int64_t v) {
    if (sqlite().sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK)
        db_->fail("cannot bind a value");
    return *this;
}

statement &statement::bind(int i, std::string_view v) {
    // A zero-length view may carry a null pointer, which SQLite would store
    // as NULL rather than as an empty text.
    const char *data = v.data() ? v.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v need not outlive the call.
    if (sqlite().sqlite3_bind_text64(stmt_, i, data, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        db_->fail("cannot bind a value");
    return *this;
}

statement &statement::bind(int i, const std::optional<std::string> &v) {
    return v ? bind(i, std::string_view(*v)) : bind_null(i);
}

statement &statement::bind_null(int i) {
    if (sqlite().sqlite3_bind_null(stmt_, i) != SQLITE_OK)
        db_->fail("cannot bind a value");
    return *this;
}

bool statement::step() {
    int rc = sqlite().sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db_->fail("cannot run a statement");
}

void statement::run() {
    while (step()) {
    }
    reset();
}

// sqlite3_reset only repeats an error that step() has already thrown, so its result is ignored.
// Bindings survive a reset and are cleared separately, leaving every parameter NULL.
void statement::reset() {
    sqlite().sqlite3_reset(stmt_);
    sqlite().sqlite3_clear_bindings(stmt_);
}

std::string statement::text_at(int col) const {
    // Fetch the text before its size: the first call may convert the value, and the size is that
    // of the converted text. NULL comes back as an empty string, which is_null can tell apart.
    const auto *p = reinterpret_cast<const char *>(sqlite().sqlite3_column_text(stmt_, col));
    if (!p)
        return {};
    return std::string(p, static_cast<size_t>(sqlite().sqlite3_column_bytes(stmt_, col)));
}

transaction::transaction(database &db) : db_(db) {
    // Takes the write lock now, so waiting for another writer happens here and not midway through
    // the work.
    db_.exec("BEGIN IMMEDIATE");
}

transaction::~transaction() {
    // May run while an exception unwinds, so it must not throw.
    if (open_)
        db_.exec_quietly("ROLLBACK");
}

void transaction::commit() {
    db_.exec("COMMIT");
    // Stays true if COMMIT throws, so the destructor still rolls back.
    open_ = false;
}

} // namespace qcli
