#include "base/sqlite.h"

#include <gtest/gtest.h>

namespace base::sqlite {
namespace {

TEST(Sqlite, KeepsBoundValuesAndOnlyWhatWasCommitted) {
  auto database = Database::open(":memory:").value();
  ASSERT_TRUE(database.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, a, b, c, d)"));
  const std::string bytes("\0\xFF'", 3);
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

}  // namespace
}  // namespace base::sqlite
