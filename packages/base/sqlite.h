#pragma once

/// SQLite with errors as values. A connection and its statements belong to one thread at a time,
/// and its statements end before it does.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/files.h"
#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace base::sqlite {

struct Blob {
  std::string bytes;
};

/// What takes the place of a "?".
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
using Values = std::vector<Value>;

struct Error {
  /// `Duplicate` is a broken UNIQUE or PRIMARY KEY, `Constraint` a broken NOT NULL or CHECK.
  enum class Kind { Duplicate, ForeignKey, Constraint, Other };

  /// Lets `TRY` pass it up as the text of a `Result`.
  operator std::string() const { return message; }

  Kind kind;
  std::string message;
};

template <class T = void>
using Outcome = std::expected<T, Error>;

struct Closer {
  void operator()(sqlite3* connection) const;
  void operator()(sqlite3_stmt* statement) const;
};

/// Finalizes a statement, or gives a kept one back to its connection.
struct Release {
  void operator()(sqlite3_stmt* statement) const;

  /// The kept statement's mark, when it is one.
  bool* in_use = nullptr;
};

class Statement {
 public:
  /// Starts the statement afresh with copies of `values`.
  Outcome<> bind(const Values& values);
  /// True when a row is ready, false at the end.
  Outcome<bool> step();
  /// Binds, and steps to the end.
  Outcome<> run(const Values& values);

  /// The columns of the current row, from 0. NULL reads as 0 or as empty.
  bool is_null(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  /// A text or a blob; the view holds until the next step.
  std::string_view bytes(int column) const;

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* statement, Release release = {})
      : statement_(statement, release) {}

  std::unique_ptr<sqlite3_stmt, Release> statement_;
};

class Database {
 public:
  Database(Database&&) noexcept = default;
  /// Ends this connection before it lets go of its folder, in which it removes its side files as
  /// it ends.
  Database& operator=(Database&& other) noexcept;
  ~Database() = default;

  /// Creates the file when it is missing, for the user alone. The connection waits some seconds
  /// for another's lock.
  static Outcome<Database> open(const fs::path& file);
  /// The same for the file `name` in the open `folder`: the connection holds a copy of the folder,
  /// and the file and the files that SQLite keeps beside it are opened beneath that very folder,
  /// never through a link at their names.
  static Outcome<Database> open_in(const File& folder, std::string_view name);
  /// The same for the file `name` in `folder`, a folder that others may write, and may swap for a
  /// link or move elsewhere at any moment. The connection holds a copy of `folder`, and the file,
  /// its journal, its write-ahead log and its shared memory are all opened beneath that very
  /// folder, wherever it has gone, and never through a link at their names. The file may be
  /// hostile: nothing that it holds runs but tables and indexes (no trigger, no view, no function
  /// of its schema), it cannot be made to corrupt itself, it is read rather than mapped, and it
  /// must pass SQLite's quick check and hold no trigger or view, or the open fails.
  static Outcome<Database> open_untrusted_in(const File& folder, std::string_view name);

  /// Runs any number of statements without values, and drops their rows.
  Outcome<> execute(const std::string& script);
  /// One statement, ready for its first step.
  Outcome<Statement> prepare(std::string_view sql, const Values& values = {});
  /// Runs one statement to its end.
  Outcome<> run(std::string_view sql, const Values& values = {});
  /// The same two for a text that the caller runs often and never builds from input: it is compiled
  /// once and kept with the connection. A second use of the text while the first statement lives
  /// compiles it afresh.
  Outcome<Statement> prepare_kept(std::string_view sql, const Values& values = {});
  Outcome<> run_kept(std::string_view sql, const Values& values = {});

 private:
  struct Kept {
    std::unique_ptr<sqlite3_stmt, Closer> statement;
    bool in_use = false;
  };

  explicit Database(sqlite3* connection, File folder = File())
      : folder_(std::move(folder)), connection_(connection) {}

  Outcome<> distrust();

  /// The folder that the connection's files are opened beneath; declared first, so that it is
  /// closed after the connection, which opens and removes its side files there until it ends.
  File folder_;
  std::unique_ptr<sqlite3, Closer> connection_;
  /// Declared after the connection, so that they are finalized before it closes.
  std::unordered_map<std::string, Kept> kept_;
};

/// Holds the write lock from its beginning, and rolls back when it ends without a commit.
class Transaction {
 public:
  static Outcome<Transaction> begin(Database& database);

  Transaction(Transaction&& other) noexcept : database_(std::exchange(other.database_, nullptr)) {}
  ~Transaction();
  Outcome<> commit();

 private:
  explicit Transaction(Database& database) : database_(&database) {}

  Database* database_;
};

}  // namespace base::sqlite
