#pragma once

/// The tables that are served, and how their values pass between JSON and SQLite.

#include "services/exchange.h"

namespace velmar_services {

struct Column {
  enum class Type { Text, Integer, Boolean, Json, Time };

  /// Refuses a value of another type.
  Outcome<base::sqlite::Value> to_stored(const Json& value) const;
  /// The same for a value as an address spells it.
  Outcome<base::sqlite::Value> parse(std::string_view text) const;
  Json read(const base::sqlite::Statement& row, int place) const;

  std::string name;
  Type type;
};

struct Table {
  /// Reads the columns from the database.
  static base::sqlite::Outcome<Table> describe(base::sqlite::Database& database, std::string name);

  bool has(std::string_view column) const;
  Outcome<const Column*> column(std::string_view column) const;
  /// The column that holds the id of the row's user.
  std::string owner() const { return has("user_id") ? "user_id" : "id"; }

  std::string name;
  std::vector<Column> columns;
};

/// The one stored form of a time, in which the order of texts is that of times.
std::string stored_time(base::WallTime time);

}  // namespace velmar_services
