#pragma once

#include <memory>
#include <string>

#include "server/treedb/storage.h"

namespace server::treedb {

// PostgreSQL through libpq with prepared statements. A commit returns once the server has
// flushed it (synchronous_commit is left at its default, on).
std::unique_ptr<StorageFactory> MakePostgresFactory(const std::string& conninfo);

}  // namespace server::treedb
