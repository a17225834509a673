/*
 * Opens the services' SQLite database and hands out message times that only rise. The folder is
 * made private before the database is opened in it, and the schema must be in place before the
 * tables are described and the newest message time is read.
 */
#include "services/store.h"

#include "base/date.h"
#include "embedded/schemas/services.sql.h"
#include "services/settings.h"

namespace velmar_services {
namespace {

using base::sqlite::Database;

constexpr std::int64_t SCHEMA_VERSION = 1;
constexpr const char* SERVED_TABLES[] = {
    "profiles",     "projects",   "conversations", "messages",       "message_feedback",
    "memory_files", "task_queue", "workflows",     "agent_commands", "usage_logs"};

Result<std::int64_t> schema_version(Database& database) {
  auto row = TRY(database.prepare("PRAGMA user_version"));
  TRY(row.step());
  return row.integer(0);
}

Result<> create_schema(Database& database) {
  auto transaction = TRY(base::sqlite::Transaction::begin(database));
  // A new file reports 0 and gets the schema, 1 needs nothing, and 2 or more is refused. The
  // number is committed together with the tables, so it cannot claim a schema that was only half
  // made.
  const auto version = TRY(schema_version(database));
  if (version > SCHEMA_VERSION) return fail("it was written by a later version");
  if (version == SCHEMA_VERSION) return {};
  TRY(database.execute(
      fmt::format("{} PRAGMA user_version = {}", embedded::schemas_services_sql, SCHEMA_VERSION)));
  TRY(transaction.commit());
  return {};
}

/// Messages stay in order also when the system's clock has been set back.
Result<base::WallTime> last_message_time(Database& database) {
  auto row = TRY(database.prepare("SELECT max(created_at) FROM messages"));
  TRY(row.step());
  return base::parse_rfc3339(row.bytes(0)).value_or(base::WallTime());
}

}  // namespace

std::string Store::Connection::next_time() {
  // If the last time was 12:00:00.500 and the clock now says 11:59, the result is 12:00:00.501.
  last_ = std::max(base::wall_now(), last_ + std::chrono::milliseconds(1));
  return stored_time(last_);
}

Result<std::unique_ptr<Store>> Store::open(const fs::path& folder) {
  TRY(keep_data_private(folder));

  auto database = TRY(Database::open(folder / "services.db"));
  // SQLite ignores a change of foreign_keys inside a transaction and does not store it in the
  // file, so it is set on each open, ahead of the schema's transaction.
  TRY(database.execute(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"
      "PRAGMA secure_delete = ON"));
  TRY(create_schema(database));

  std::vector<Table> tables;
  for (const auto* name : SERVED_TABLES) tables.push_back(TRY(Table::describe(database, name)));
  const auto last = TRY(last_message_time(database));
  return std::make_unique<Store>(Connection(std::move(database), last), std::move(tables));
}

Outcome<const Table*> Store::table(std::string_view name) const {
  const auto found = std::ranges::find(tables_, name, &Table::name);
  if (found == tables_.end()) return bad_request("There is no table \"{}\"", name);
  // Points into `tables_`, so it must not outlive the store.
  return &*found;
}

}  // namespace velmar_services
