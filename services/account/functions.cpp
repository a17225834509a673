/*
 * Serves two requests on a whole account: one gathers the caller's rows, table by table, and a
 * list of their files into a single JSON object, the other removes the caller's row from the users
 * table.
 */
#include "services/account/functions.h"

#include "services/account/query.h"

namespace velmar_services {
namespace {

Outcome<Json> list_files(base::sqlite::Database& database, const std::string& user_id) {
  auto rows = TRY(database.prepare(
      "SELECT path, mime_type, length(content) FROM files WHERE user_id = ?", {user_id}));
  auto files = Json::array();
  while (TRY(rows.step())) {
    files.push_back({{"storage_path", rows.bytes(0)},
                     {"mime_type", rows.bytes(1)},
                     {"size_bytes", rows.integer(2)}});
  }
  return files;
}

}  // namespace

Outcome<Reply> export_data(const Call& call) {
  Json data{{"exported_at", stored_time(base::wall_now())}};
  // Held until the reply is built, so that no write through the store falls between two of the
  // tables.
  const auto database = call.store.lock();
  for (const auto& table : call.store.tables()) {
    auto query = Query::of_user(table, call.caller.user_id);
    // A table without "created_at" is sorted by "updated_at", so each table needs one of the two.
    query.order = {table.has("created_at") ? "created_at" : "updated_at"};
    data[table.name] = TRY(query.fetch(*database));
  }
  data["files"] = TRY(list_files(*database, call.caller.user_id));
  return Reply::json(data);
}

Outcome<Reply> delete_account(const Call& call) {
  const auto database = call.store.lock();
  TRY(database->run("DELETE FROM users WHERE id = ?", {call.caller.user_id}));
  // The log still holds earlier copies of the deleted rows.
  TRY(database->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
  return Reply::json({{"success", true}});
}

}  // namespace velmar_services
