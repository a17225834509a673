#pragma once

/// Writing a user's rows. Owner, id, `created_at` and `updated_at` are filled in here; the other
/// upkeep is done by the schema's triggers.

#include "services/account/query.h"
#include "services/store.h"

namespace velmar_services {

/// The number that SQLite gives a row.
using RowId = std::int64_t;
using RowIds = std::vector<RowId>;

/// With `on_conflict`, a row that has the same value in that column is changed in the columns sent.
Outcome<RowId> insert_row(Store::Connection& database, const Table& table,
                          const std::string& user_id, const Json& row,
                          std::string_view on_conflict = "");
Outcome<RowIds> update_matching(Store::Connection& database, const Query& query,
                                const std::string& user_id, const Json& changes);

}  // namespace velmar_services
