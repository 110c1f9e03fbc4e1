#include "server/treedb/storage.h"

#include "server/treedb/postgres/postgres_storage.h"
#include "server/treedb/sqlite/sqlite_storage.h"

namespace server::treedb {

std::unique_ptr<StorageFactory> MakeStorageFactory(const std::string& database) {
  if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0) {
    return MakePostgresFactory(database);
  }
  return MakeSqliteFactory(database);
}

}  // namespace server::treedb
