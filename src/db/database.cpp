#include "db/database.h"

#include "db/migrations.h"
#include "platform/locations.h"

namespace velmar_desktop::db {

Result<std::unique_ptr<Database>> open_database() {
  const auto folder = platform::user_dir();
  if (!folder) return std::unexpected("Could not determine home directory");
  TRY(with_context(base::create_dirs(*folder, 0700), "Failed to create data directory"));
  // Opened beneath the folder that was checked: in a home folder that others may write, another
  // account could have made it, and a link at the database's name would have the migrations
  // write into whatever file it names.
  const auto held = TRY(with_context(platform::open_user_dir(), "Failed to open database"));
  if (!held) return fail("Failed to open database: {} is gone", base::path_text(*folder));
  auto connection =
      TRY(with_context(Connection::open_in(*held, "velmar.db"), "Failed to open database"));
  TRY(with_context(connection.execute("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"),
                   "Failed to set pragmas"));
  TRY(migrations::run(connection));
  return std::make_unique<Database>(std::move(connection));
}

}  // namespace velmar_desktop::db
