#pragma once

#include "db/database.h"

namespace velmar_desktop::db::migrations {

/// Applies the migrations that the database lacks, each one whole or not at all.
Result<> run(Connection& connection);

}  // namespace velmar_desktop::db::migrations
