/*
 * Brings a database up to the newest schema by running the embedded scripts above its recorded
 * version. Each script has its own transaction, so a failure stops the run and leaves the earlier
 * versions in place.
 */
#include "db/migrations.h"

#include "base/log.h"
#include "base/scope.h"
#include "embedded/migrations/v1.sql.h"
#include "embedded/migrations/v2.sql.h"
#include "embedded/migrations/v3.sql.h"

namespace velmar_desktop::db::migrations {
namespace {

constexpr base::Logger LOG("velmar_desktop::db::migrations");

/// Foreign keys are off meanwhile: dropping a table to rebuild it would delete its children's rows.
Result<> apply(Connection& connection, std::string_view script) {
  TRY(connection.execute("PRAGMA foreign_keys=OFF;"));
  const base::OnExit restore([&] { connection.execute("PRAGMA foreign_keys=ON;"); });
  auto transaction = TRY(base::sqlite::Transaction::begin(connection));
  TRY(connection.execute(std::string(script)));
  TRY(transaction.commit());
  return {};
}

std::int64_t schema_version(Connection& connection) {
  auto query = connection.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  return query && query->step().value_or(false) ? query->integer(0) : 0;
}

}  // namespace

Result<> run(Connection& connection) {
  TRY(with_context(connection.execute(
                       "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY);"),
                   "Failed to create schema_version table"));
  const auto current = schema_version(connection);

  int version = 0;
  // A script's place in the list is its version, so new ones go at the end. At version 2 the first
  // two are skipped and v3 runs.
  for (const auto script :
       {embedded::migrations_v1_sql, embedded::migrations_v2_sql, embedded::migrations_v3_sql}) {
    if (++version <= current) continue;
    TRY(with_context(apply(connection, script), fmt::format("Migration v{} failed", version)));
    LOG.info("Database migrated to version {}", version);
  }
  return {};
}

}  // namespace velmar_desktop::db::migrations
