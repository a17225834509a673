/*
 * Turns a JSON object into the column values of one row and writes them with an INSERT or an
 * UPDATE that returns the row numbers. The values sit in a map sorted by column name; the names,
 * the question marks and the bound values are each made by walking it, so they agree in order. The
 * transaction is left to the caller.
 */
#include "services/account/rows.h"

#include "base/hash.h"
#include "base/text.h"

namespace velmar_services {
namespace {

/// By the names of the schema.
using Fields = std::map<std::string, base::sqlite::Value>;

Outcome<Fields> fields_of(const Table& table, const std::string& user_id, const Json& row,
                          const std::string& now) {
  if (!row.is_object() || row.empty()) return bad_request("A row is an object with columns");
  const auto* owner = base::find_member(row, table.owner());
  // The owner may be left out, but if given it must be the caller.
  if (owner != nullptr && base::as_string(*owner) != user_id) {
    return refuse(403, "42501", "The row would belong to another user");
  }
  Fields fields{{table.owner(), user_id}};
  for (const auto& [name, value] : row.items()) {
    const auto* column = TRY(table.column(name));
    fields[column->name] = TRY(column->to_stored(value));
  }
  // Overwrites a time sent by the client, whereas insert_row keeps a "created_at" that was sent.
  if (table.has("updated_at")) fields["updated_at"] = now;
  return fields;
}

Outcome<std::string> conflict_target(const Table& table, std::string_view column) {
  if (column == "id") return table.has("user_id") ? "(user_id, id)" : "(id)";
  // SQLite matches a partial unique index only if its condition is repeated in the conflict
  // target.
  if (column == "user_id" && table.name == "memory_files") return "(user_id) WHERE scope = 'user'";
  return bad_request("\"{}\" is no key of \"{}\"", column, table.name);
}

/// `pattern` once for each field, with its name in place of "{0}".
std::string for_each_name(const Fields& fields, fmt::format_string<const std::string&> pattern) {
  std::vector<std::string> parts;
  for (const auto& [name, value] : fields) parts.push_back(fmt::format(pattern, name));
  return base::join(parts, ", ");
}

/// Runs `sql` with the values of `fields`, followed by `more`.
Outcome<RowIds> write(base::sqlite::Database& database, const std::string& sql, Fields fields,
                      const base::sqlite::Values& more = {}) {
  base::sqlite::Values values;
  for (auto& [name, value] : fields) values.push_back(std::move(value));
  // These belong to the WHERE, whose question marks stand after those of the SET.
  values.insert(values.end(), more.begin(), more.end());

  auto written = TRY(database.prepare(sql + " RETURNING rowid", values));
  RowIds ids;
  while (TRY(written.step())) ids.push_back(written.integer(0));
  return ids;
}

}  // namespace

Outcome<RowId> insert_row(Store::Connection& database, const Table& table,
                          const std::string& user_id, const Json& row,
                          std::string_view on_conflict) {
  const auto now = database.next_time();
  auto fields = TRY(fields_of(table, user_id, row, now));
  std::string upsert;
  // Built before "id" and "created_at" are filled in, so a row that already exists keeps its own
  // unless the client sent others.
  if (!on_conflict.empty()) {
    const auto target = TRY(conflict_target(table, on_conflict));
    upsert = fmt::format(" ON CONFLICT {} DO UPDATE SET {}", target,
                         for_each_name(fields, "{0} = excluded.{0}"));
  }
  // Leaves an id that was sent, or that is itself the owner's column, as it is.
  fields.try_emplace("id", base::uuid_v4());
  if (table.has("created_at")) fields.try_emplace("created_at", now);

  const auto sql = fmt::format("INSERT INTO {} ({}) VALUES ({}){}", table.name,
                               for_each_name(fields, "{0}"), for_each_name(fields, "?"), upsert);
  // DO UPDATE returns the changed row too, so there is a row number in either case; a failed
  // statement has already left through TRY.
  return TRY(write(database, sql, std::move(fields))).front();
}

Outcome<RowIds> update_matching(Store::Connection& database, const Query& query,
                                const std::string& user_id, const Json& changes) {
  auto fields = TRY(fields_of(*query.table, user_id, changes, database.next_time()));
  const auto sql = fmt::format("UPDATE {} SET {} WHERE {}", query.table->name,
                               for_each_name(fields, "{0} = ?"), query.where);
  return write(database, sql, std::move(fields), query.values);
}

}  // namespace velmar_services
