#pragma once

/// The query of an address, as SQL. Names come from the schema, and values are bound.

#include "services/schema.h"

namespace velmar_services {

struct Query {
  /// All columns of all of the user's rows. Every query begins as this one.
  static Query of_user(const Table& table, const std::string& user_id);
  /// Refuses whatever it does not know.
  static Outcome<Query> parse(const Table& table, const std::string& user_id,
                              const std::multimap<std::string, std::string>& params);

  void restrict(std::string_view condition, const base::sqlite::Values& bound);
  /// A JSON array of objects.
  Outcome<Json> fetch(base::sqlite::Database& database) const;

  const Table* table;
  std::vector<const Column*> columns;
  /// Each message comes with its conversation's title, and not at all without a conversation.
  bool with_title = false;
  std::string where;
  base::sqlite::Values values;
  std::vector<std::string> order;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

}  // namespace velmar_services
