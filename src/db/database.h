#pragma once

#include <memory>

#include "base/guarded.h"
#include "base/sqlite.h"

namespace velmar_desktop::db {

using Connection = base::sqlite::Database;
using Database = base::Guarded<Connection>;

/// Opens `~/.velmar/velmar.db` and brings it to the current schema.
Result<std::unique_ptr<Database>> open_database();

}  // namespace velmar_desktop::db
