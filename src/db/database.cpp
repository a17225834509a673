#include "db/database.h"

#include "db/migrations.h"
#include "platform/locations.h"

namespace velmar_desktop::db {

Result<std::unique_ptr<Database>> open_database() {
  const auto folder = platform::user_dir();
  if (!folder) return std::unexpected("Could not determine home directory");
  TRY(with_context(base::create_dirs(*folder, 0700), "Failed to create data directory"));

  auto connection =
      TRY(with_context(Connection::open(*folder / "velmar.db"), "Failed to open database"));
  TRY(with_context(connection.execute("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"),
                   "Failed to set pragmas"));
  TRY(migrations::run(connection));
  return std::make_unique<Database>(std::move(connection));
}

}  // namespace velmar_desktop::db
