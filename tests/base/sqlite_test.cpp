/*
 * Runs the SQLite wrapper against in-memory databases and, for the last test, against files in a
 * temporary folder. Statements come from prepare, or from prepare_kept, which holds on to them for
 * reuse, and rows are read by calling step and then asking for columns by index. The tests lean on
 * scope: a transaction or statement that goes out of scope must roll back or be given back, and
 * the next lines check the effect.
 */
#include "base/sqlite.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace base::sqlite {
namespace {

TEST(Sqlite, KeepsBoundValuesAndOnlyWhatWasCommitted) {
  auto database = Database::open(":memory:").value();
  ASSERT_TRUE(database.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, a, b, c, d)"));
  // Holds a NUL, a byte that is not UTF-8 and a quote; the length of 3 keeps the NUL from ending
  // the string.
  const std::string bytes("\0\xFF'", 3);
  // Both inserts succeed but only id 1 is committed. The transaction of id 2 is rolled back as it
  // leaves scope, which is why the second step below finds no row.
  for (const std::int64_t id : {1, 2}) {
    auto transaction = Transaction::begin(database).value();
    ASSERT_TRUE(
        database.run("INSERT INTO t VALUES (?,?,?,?,?)", {id, "');--", Blob{bytes}, 0.5, nullptr}));
    if (id == 1) {
      ASSERT_TRUE(transaction.commit());
    }
  }

  auto rows = database.prepare("SELECT * FROM t").value();
  ASSERT_TRUE(rows.step().value());
  EXPECT_EQ(rows.integer(0), 1);
  EXPECT_EQ(rows.bytes(1), "');--");
  EXPECT_EQ(rows.bytes(2), bytes);
  EXPECT_EQ(rows.real(3), 0.5);
  EXPECT_TRUE(rows.is_null(4));
  EXPECT_FALSE(rows.step().value());

  EXPECT_EQ(database.run("INSERT INTO t (id) VALUES (1)").error().kind, Error::Kind::Duplicate);
  EXPECT_EQ(database.run("SELECT * FROM gone").error().message, "no such table: gone");
}

TEST(Sqlite, KeptStatementsStartAfreshAndServeTwoUsesAtOnce) {
  auto database = Database::open(":memory:").value();
  ASSERT_TRUE(database.execute("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2)"));
  // Both uses share this exact text, so they compete for the same kept statement.
  constexpr const char* ROWS = "SELECT a, ? FROM t ORDER BY a";
  {
    auto first = database.prepare_kept(ROWS, {"x"}).value();
    ASSERT_TRUE(first.step().value());
    // The first use is still on its row, so this one needs a statement of its own. No value is
    // given for the parameter, which SQLite then reads as NULL.
    auto second = database.prepare_kept(ROWS).value();
    ASSERT_TRUE(second.step().value());
    ASSERT_TRUE(second.step().value());
    EXPECT_EQ(second.integer(0), 2);
    EXPECT_TRUE(second.is_null(1));
    // Moving the second statement to its last row has left the first where it was.
    EXPECT_EQ(first.integer(0), 1);
    EXPECT_EQ(first.bytes(1), "x");
  }
  // Given back on its first row: it begins again, without the values of its last use.
  auto again = database.prepare_kept(ROWS).value();
  ASSERT_TRUE(again.step().value());
  EXPECT_EQ(again.integer(0), 1);
  EXPECT_TRUE(again.is_null(1));
  // The assignment gives the kept statement back while it stands on a row. The new SELECT 1 is
  // never stepped and so holds no lock.
  again = database.prepare("SELECT 1").value();
  // A statement that was left running would lock the table.
  EXPECT_TRUE(database.execute("DROP TABLE t"));

  // Asked twice, so that a failed preparation is seen to leave nothing behind that changes the
  // next answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(database.run_kept("SELECT * FROM t").error().message, "no such table: t");
  }
}

TEST(Sqlite, AHeldFoldersDatabaseAndItsSideFilesStayInThatFolderWhereverItGoes) {
  const auto dir = TempDir::create("sqlite").value();
  const auto held = dir.path() / "held";
  const auto users = dir.path() / "users";
  fs::create_directories(held);
  fs::create_directories(users);
  // The descriptor stands for the folder itself, not its path, so it still leads there after the
  // rename below.
  const auto folder = File::open(held, O_RDONLY | O_DIRECTORY).value();
  // Links planted at the names of the side files lead to the user's files.
  for (const auto* side : {"-journal", "-wal", "-shm"}) {
    fs::create_symlink(users / fmt::format("mine{}", side), held / fmt::format("x.db{}", side));
  }
  auto database = Database::open_untrusted_in(folder, "x.db");
  ASSERT_TRUE(database) << database.error().message;
  // Refused while the links are in place. Once they are removed, the same statements succeed.
  EXPECT_FALSE(database->execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a)"));
  for (const auto* side : {"-journal", "-wal", "-shm"})
    fs::remove(held / fmt::format("x.db{}", side));
  ASSERT_TRUE(database->execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a)"));

  // The folder moves, and a link to the user's takes its place.
  fs::rename(held, dir.path() / "moved");
  fs::create_symlink(users, held);
  ASSERT_TRUE(database->execute("INSERT INTO t VALUES (1)"));
  EXPECT_TRUE(fs::exists(dir.path() / "moved/x.db-wal"));
  // The path held now leads to users, but the descriptor reaches the moved folder, where the
  // inserted row is found.
  database = Database::open_untrusted_in(folder, "x.db");
  ASSERT_TRUE(database) << database.error().message;
  {
    // The block ends the statement before its connection is replaced.
    auto rows = database->prepare("SELECT count(*) FROM t").value();
    ASSERT_TRUE(rows.step().value());
    EXPECT_EQ(rows.integer(0), 1);
  }
  EXPECT_TRUE(fs::is_empty(users));

  // The connection that is replaced still removes its log in the folder as it ends.
  database = Database::open(":memory:");
  EXPECT_FALSE(fs::exists(dir.path() / "moved/x.db-wal"));

  fs::create_symlink(dir.path() / "moved/x.db", dir.path() / "moved/link.db");
  // Neither a link, a parent folder, a path with a slash nor an empty name is accepted as the name
  // of a database in the folder.
  for (const auto* name : {"link.db", "..", "../users/x.db", ""}) {
    EXPECT_FALSE(Database::open_untrusted_in(folder, name)) << name;
  }
  EXPECT_TRUE(fs::is_empty(users));
}

}  // namespace
}  // namespace base::sqlite
