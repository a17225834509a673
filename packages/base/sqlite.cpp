/*
 * Wraps SQLite connections, statements and transactions, and returns failures as values. A
 * statement is bound, stepped, and read while it stands on a row; it is either made afresh or lent
 * from a cache keyed by its SQL, and a lent one must be gone before its `Database` is. Opening
 * within a held folder goes through a file layer of its own, which keeps the path tied to the
 * folder's descriptor. A transaction rolls back when destroyed unless its commit succeeded.
 */
#include "base/sqlite.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/scope.h"

namespace base::sqlite {
namespace {

constexpr int BUSY_WAIT_MILLIS = 5000;

// Expects extended codes. The plain SQLITE_CONSTRAINT does not tell the constraints apart and
// would end up as `Other`.
Error::Kind kind_of(int code) {
  switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return Error::Kind::Duplicate;
    case SQLITE_CONSTRAINT_FOREIGNKEY: return Error::Kind::ForeignKey;
    case SQLITE_CONSTRAINT_NOTNULL:
    case SQLITE_CONSTRAINT_CHECK: return Error::Kind::Constraint;
    default: return Error::Kind::Other;
  }
}

// Reads the connection's latest error, so no other call on that connection may come between the
// failure and this.
std::unexpected<Error> last_error(sqlite3* connection) {
  return std::unexpected(
      Error{kind_of(sqlite3_extended_errcode(connection)), sqlite3_errmsg(connection)});
}

int bind_value(sqlite3_stmt* statement, int place, const Value& value) {
  return std::visit(
      Overloaded{[&](std::nullptr_t) { return sqlite3_bind_null(statement, place); },
                 [&](std::int64_t number) { return sqlite3_bind_int64(statement, place, number); },
                 [&](double number) { return sqlite3_bind_double(statement, place, number); },
                 [&](const std::string& text) {
                   // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound values may be gone
                   // by the time the statement runs.
                   return sqlite3_bind_text64(statement, place, text.data(), text.size(),
                                              SQLITE_TRANSIENT, SQLITE_UTF8);
                 },
                 [&](const Blob& blob) {
                   return sqlite3_bind_blob64(statement, place, blob.bytes.data(),
                                              blob.bytes.size(), SQLITE_TRANSIENT);
                 }},
      value);
}

std::unexpected<Error> failure(std::string message) {
  return std::unexpected(Error{Error::Kind::Other, std::move(message)});
}

/// How a file beneath a held folder is named: through the folder's descriptor.
constexpr std::string_view HELD_PREFIX = "/proc/self/fd/";

/// Keeps a name beneath a held folder as it is given. The default layer's own step resolves every
/// link on the way, `/proc/self/fd/N` too, back to a path by names, which someone may have pointed
/// elsewhere by the time that a journal or a log is opened.
int keep_as_given(sqlite3_vfs* /*vfs*/, const char* name, int room, char* full) {
  const std::string_view given(name);
  // The terminator needs a byte too, so a name of exactly `room` bytes is refused, as is a path
  // outside the held folders.
  if (!given.starts_with(HELD_PREFIX) || given.size() >= static_cast<std::size_t>(room))
    return SQLITE_CANTOPEN;
  given.copy(full, given.size());
  full[given.size()] = '\0';
  return SQLITE_OK;
}

/// The system's file layer but for the step above, so that the database and the journal, log and
/// shared memory named after it are all opened through the held folder itself. That layer opens
/// none of them through a link at its last name.
sqlite3_vfs* held_folder_vfs() {
  static sqlite3_vfs* const vfs = []() -> sqlite3_vfs* {
    const auto* system = sqlite3_vfs_find("unix");
    if (system == nullptr) return nullptr;
    // SQLite keeps the pointer that it is given, so the copy must last as long as the process.
    // Registering it with 0 leaves the default layer in place for `open`.
    static sqlite3_vfs held = *system;
    held.zName = "velmar-held-folder";
    held.xFullPathname = keep_as_given;
    return sqlite3_vfs_register(&held, 0) == SQLITE_OK ? &held : nullptr;
  }();
  return vfs;
}

/// A database holds the user's text, so its file is made for the user alone, and one that an
/// earlier version left open to others is closed, with the files beside it: SQLite gives the
/// journal, log and shared memory that it makes the database's own mode.
void keep_private(int folder, const std::string& name) {
  constexpr mode_t PRIVATE = 0600;
  for (const std::string suffix : {"", "-journal", "-wal", "-shm"}) {
    // The database itself is created if missing; the files beside it are only corrected where they
    // exist. O_NOFOLLOW refuses a link at the last name, and O_NONBLOCK keeps a named pipe from
    // blocking the call.
    const int flags =
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (suffix.empty() ? O_CREAT : 0);
    const File file(::openat(folder, (name + suffix).c_str(), flags, PRIVATE));
    struct stat status{};
    // Mode 0644 has bits within 077 and becomes 0600. A file that cannot be opened or changed is
    // passed over without an error.
    if (file.descriptor() >= 0 && ::fstat(file.descriptor(), &status) == 0 &&
        S_ISREG(status.st_mode) && (status.st_mode & 077) != 0)
      ::fchmod(file.descriptor(), status.st_mode & 0700);
  }
}

}  // namespace

// While statements of the connection remain, this form puts off the closing until the last of them
// is finalized.
void Closer::operator()(sqlite3* connection) const {
  sqlite3_close_v2(connection);
}

void Closer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

Outcome<> Statement::bind(const Values& values) {
  // SQLite refuses to bind to a statement that has been stepped and not reset. Clearing makes a
  // parameter without a new value NULL, where it would otherwise keep its old one.
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
  int place = 0;
  for (const auto& value : values) {
    const int code = bind_value(statement_.get(), ++place, value);
    if (code != SQLITE_OK) return std::unexpected(Error{Error::Kind::Other, sqlite3_errstr(code)});
  }
  return {};
}

// True means that a row can be read, false that the statement has finished.
Outcome<bool> Statement::step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW || code == SQLITE_DONE) return code == SQLITE_ROW;
  return last_error(sqlite3_db_handle(statement_.get()));
}

Outcome<> Statement::run(const Values& values) {
  TRY(bind(values));
  // A statement may yield rows, and its work is complete only when it has been stepped to the end;
  // the rows are dropped.
  while (TRY(step())) {
  }
  return {};
}

// Columns count from 0, whereas the places in `bind_value` count from 1. Ask this before reading a
// number, since NULL reads as 0.
bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(statement_.get(), column);
}

// The view points into SQLite's memory and ends with the next step, reset or release of the
// statement.
std::string_view Statement::bytes(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

Database& Database::operator=(Database&& other) noexcept {
  // Order matters: cached statements go before their connection, and the connection closes before
  // the folder's descriptor, since closing may still reach the log by a path through that
  // descriptor.
  kept_.clear();
  connection_.reset();
  folder_ = std::move(other.folder_);
  connection_ = std::move(other.connection_);
  kept_ = std::move(other.kept_);
  return *this;
}

Outcome<Database> Database::open(const fs::path& file) {
  if (file != ":memory:") keep_private(AT_FDCWD, file.native());
  sqlite3* connection = nullptr;
  const int code = sqlite3_open(file.c_str(), &connection);
  // Even a failed open can leave a handle that must be closed, so it gets its owner before the
  // code is looked at.
  Database database(connection);
  if (code != SQLITE_OK) return last_error(connection);
  sqlite3_busy_timeout(connection, BUSY_WAIT_MILLIS);
  return database;
}

Outcome<Database> Database::open_untrusted_in(const File& folder, std::string_view name) {
  auto database = TRY(open_in(folder, name));
  TRY(database.distrust());
  return database;
}

Outcome<Database> Database::open_in(const File& folder, std::string_view name) {
  // The name must be a single path component. The length 2 is given because the NUL in the literal
  // would otherwise end the set after the slash.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != name.npos)
    return failure("not the name of a file in the folder");
  auto* vfs = held_folder_vfs();
  if (vfs == nullptr) return failure("the held folder's file layer is missing");
  // The path contains the descriptor's number, so the database holds a duplicate of its own and
  // does not depend on how long the caller keeps `folder` open.
  File held(::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0));
  if (held.descriptor() < 0) return failure(os_error(errno));
  keep_private(held.descriptor(), std::string(name));
  // With descriptor 7 and the name `notes.db` this is `/proc/self/fd/7/notes.db`.
  const auto path = fmt::format("{}{}/{}", HELD_PREFIX, held.descriptor(), name);
  sqlite3* connection = nullptr;
  const int code = sqlite3_open_v2(
      path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
      vfs->zName);
  Database database(connection, std::move(held));
  if (code != SQLITE_OK) return last_error(connection);
  sqlite3_busy_timeout(connection, BUSY_WAIT_MILLIS);
  return database;
}

Outcome<> Database::distrust() {
  auto* connection = connection_.get();
  // These settings come before the first query, so that nothing in the schema can act during the
  // checks below.
  for (const auto& [option, value] : {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                                      {SQLITE_DBCONFIG_ENABLE_VIEW, 0}}) {
    if (sqlite3_db_config(connection, option, value, nullptr) != SQLITE_OK)
      return last_error(connection);
  }
  // Without memory mapping, a file that is cut short while in use leads to a read error, not to a
  // signal that ends the process.
  TRY(execute("PRAGMA mmap_size = 0; PRAGMA cell_size_check = ON;"));
  auto check = TRY(prepare("PRAGMA quick_check"));
  while (TRY(check.step())) {
    if (check.bytes(0) != "ok") return failure("the database failed its check");
  }
  auto planted =
      TRY(prepare("SELECT count(*) FROM sqlite_schema WHERE type NOT IN ('table', 'index')"));
  // The count always comes as one row; a single trigger makes it 1, and the database is refused.
  if (!TRY(planted.step()) || planted.integer(0) != 0)
    return failure("the database holds triggers or views");
  return {};
}

Outcome<> Database::execute(const std::string& script) {
  // Runs the statements of the script in turn and stops at the first failure. What ran before
  // stays in effect unless a transaction encloses it.
  const int code = sqlite3_exec(connection_.get(), script.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return last_error(connection_.get());
  return {};
}

// A null `in_use` marks a statement that belongs to its holder and is finalized. A lent one goes
// back to the cache; the reset also ends its read, and clearing frees the copied values.
void Release::operator()(sqlite3_stmt* statement) const {
  if (in_use == nullptr) {
    sqlite3_finalize(statement);
    return;
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  *in_use = false;
}

Outcome<Statement> Database::prepare(std::string_view sql, const Values& values) {
  sqlite3_stmt* prepared = nullptr;
  // Compiles only the first statement in `sql`; whatever follows it is ignored.
  const int code = sqlite3_prepare_v2(connection_.get(), sql.data(), static_cast<int>(sql.size()),
                                      &prepared, nullptr);
  if (code != SQLITE_OK) return last_error(connection_.get());
  Statement statement(prepared);
  TRY(statement.bind(values));
  return statement;
}

Outcome<> Database::run(std::string_view sql, const Values& values) {
  return TRY(prepare(sql)).run(values);
}

Outcome<Statement> Database::prepare_kept(std::string_view sql, const Values& values) {
  auto [place, added] = kept_.try_emplace(std::string(sql));
  auto& kept = place->second;
  // The same SQL may be asked for while its rows are still being read, as in a nested call.
  // Lending it again would reset the outer reading, so the inner one gets a statement of its own.
  if (kept.in_use) return prepare(sql, values);
  if (added) {
    sqlite3_stmt* prepared = nullptr;
    const int code = sqlite3_prepare_v3(connection_.get(), sql.data(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    if (code != SQLITE_OK) {
      // An entry left behind without a statement would pass for a ready one at the next call.
      kept_.erase(place);
      return last_error(connection_.get());
    }
    kept.statement.reset(prepared);
  }
  kept.in_use = true;
  // The lent statement carries the flag's address, so its entry in `kept_` must stay until it is
  // released. If binding fails, leaving this function releases it.
  Statement statement(kept.statement.get(), Release{&kept.in_use});
  TRY(statement.bind(values));
  return statement;
}

Outcome<> Database::run_kept(std::string_view sql, const Values& values) {
  return TRY(prepare_kept(sql)).run(values);
}

Outcome<Transaction> Transaction::begin(Database& database) {
  // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not at the
  // first write, halfway through the work.
  TRY(database.execute("BEGIN IMMEDIATE"));
  return Transaction(database);
}

Transaction::~Transaction() {
  // This fails only where SQLite has rolled back by itself.
  if (database_) std::ignore = database_->execute("ROLLBACK");
}

Outcome<> Transaction::commit() {
  TRY(database_->execute("COMMIT"));
  // Reached only after COMMIT succeeded. If it fails, `database_` stays set and the destructor
  // rolls back.
  database_ = nullptr;
  return {};
}

}  // namespace base::sqlite
