#pragma once

#include "base/guarded.h"
#include "services/schema.h"

namespace velmar_services {

/// The one database of both halves. What is committed outlives the process.
class Store {
 public:
  class Connection : public base::sqlite::Database {
   public:
    Connection(Database database, base::WallTime last)
        : Database(std::move(database)), last_(last) {}

    /// Now, and at least a millisecond after the time before: the window pages through messages by
    /// their times in milliseconds.
    std::string next_time();

   private:
    base::WallTime last_;
  };

  /// Makes the folder private, and creates what is missing.
  static Result<std::unique_ptr<Store>> open(const fs::path& folder);
  Store(Connection connection, std::vector<Table> tables)
      : connection_(std::move(connection)), tables_(std::move(tables)) {}

  /// Hold it for a few statements, and never while waiting for the network.
  base::Guarded<Connection>::Lock lock() { return connection_.lock(); }

  /// The tables that are served.
  const std::vector<Table>& tables() const { return tables_; }
  Outcome<const Table*> table(std::string_view name) const;

 private:
  base::Guarded<Connection> connection_;
  std::vector<Table> tables_;
};

}  // namespace velmar_services
