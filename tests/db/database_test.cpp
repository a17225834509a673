/*
 * Opens the database file in the user's folder, and runs the schema migrations on in-memory SQLite
 * connections set up at a chosen version. A migration test starts from the fixture at version 2 or
 * from a bare schema_version table, calls migrations::run and reads the outcome back with SQL
 * counts. The expected counts rest on the rows the fixture inserts, so the two change together.
 */
#include "db/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include "db/migrations.h"
#include "embedded/migrations/v1.sql.h"
#include "embedded/migrations/v2.sql.h"
#include "platform/locations.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::db {
namespace {

using namespace support;

// Gives the first column of the first row. The result of step is not looked at, so the query has
// to yield a row, as COUNT and SUM do even over an empty table.
std::int64_t count(Connection& connection, std::string_view query) {
  auto statement = connection.prepare(query).value();
  statement.step();
  return statement.integer(0);
}

Connection at_version_2() {
  auto connection = Connection::open(":memory:").value();
  EXPECT_THAT(
      connection.execute(fmt::format(R"(
    PRAGMA foreign_keys=ON;
    CREATE TABLE schema_version (version INTEGER PRIMARY KEY); {} {}
    INSERT INTO connected_providers (provider, email, connected_at) VALUES ('a', '', ''), ('b', '', '');
    INSERT INTO service_configs (service, provider) VALUES ('calendar', 'a');
    INSERT INTO service_project_overrides VALUES ('calendar', 'p1', 'all');)",
                                     embedded::migrations_v1_sql, embedded::migrations_v2_sql)),
      Succeeds());
  return connection;
}

TEST(Database, ANewHomeIsMigratedOnce) {
  LogCapture log;
  ASSERT_TRUE(open_database());
  const auto database = open_database().value();
  // Rows 1, 2 and 3 add up to 6. The two opens log three lines between them, so the second repeats
  // no migration.
  EXPECT_EQ(count(*database->lock(), "SELECT SUM(version) FROM schema_version"), 1 + 2 + 3);
  EXPECT_THAT(log.lines(), testing::SizeIs(3));
}

TEST(Database, IsKeptOnlyInTheUsersOwnFolderAndNeverThroughALink) {
  const TempWorkspace ws;
  const auto folder = *platform::user_dir();
  const auto file = folder / "velmar.db";
  // A link in its place would have the migrations write their tables into the file it names.
  const auto contract = ws.write("ledger.db", "");
  fs::create_directories(folder);
  ws.link(file, contract);
  EXPECT_THAT(open_database(), FailsWith("Failed to open database: "));
  // A database with tables takes at least one page, so a size of zero shows that nothing went
  // through the link.
  EXPECT_EQ(fs::file_size(contract), 0u);
  fs::remove(file);

  // A folder that others may write is closed to them first.
  fs::permissions(folder, fs::perms::all);
  ASSERT_THAT(open_database(), Succeeds());
  EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);

  // Nothing is kept in another account's folder.
  if (::geteuid() != 0) return;
  // Changing the owner needs root, hence the return above. Emptying the folder first also removes
  // the database of the earlier open, which would otherwise still be there at the last check.
  fs::remove_all(folder);
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_THAT(open_database(), FailsWith("belongs to another account"));
  EXPECT_FALSE(fs::exists(file));
}

TEST(Migrations, ANewerSchemaIsLeftAlone) {
  auto connection = Connection::open(":memory:").value();
  ASSERT_THAT(connection.execute("CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"
                                 "INSERT INTO schema_version VALUES (7)"),
              Succeeds());
  LogCapture log;
  EXPECT_THAT(migrations::run(connection), Succeeds());
  EXPECT_THAT(log.lines(), testing::IsEmpty());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'projects'"), 0);
}

TEST(Migrations, Version3KeepsOverridesAndEnforcesItsKeys) {
  auto connection = at_version_2();
  ASSERT_THAT(migrations::run(connection), Succeeds());
  // The fixture's override names no provider. Finding it under 'a' shows that version 3 filled
  // that in, matching the config of 'calendar'.
  const auto* overrides = "SELECT COUNT(*) FROM service_project_overrides WHERE provider = 'a'";
  EXPECT_EQ(count(connection, overrides), 1);

  EXPECT_THAT(connection.execute("INSERT INTO service_configs (service, provider) VALUES "
                                 "('calendar', 'b'); DELETE FROM connected_providers"),
              Succeeds());
  EXPECT_EQ(count(connection, overrides), 0);
}

TEST(Migrations, AFailedOneLeavesNoTraceAndRunsAgain) {
  auto connection = at_version_2();
  connection.execute("CREATE TABLE service_project_overrides_v2 (in_the_way)");
  EXPECT_THAT(migrations::run(connection), FailsWith("Migration v3 failed: "));
  // The refusal shows that the old key on the service alone is still in force, so the failed
  // migration was undone.
  EXPECT_THAT(connection.execute(
                  "INSERT INTO service_configs (service, provider) VALUES ('calendar', 'b')"),
              FailsWith("UNIQUE"));

  connection.execute("DROP TABLE service_project_overrides_v2");
  EXPECT_THAT(migrations::run(connection), Succeeds());
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM service_project_overrides"), 1);
}

}  // namespace
}  // namespace velmar_desktop::db
