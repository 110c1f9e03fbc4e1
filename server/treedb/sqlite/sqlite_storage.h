#pragma once

#include <memory>
#include <string>

#include "server/treedb/storage.h"

namespace server::treedb {

// SQLite in WAL mode with synchronous=FULL: a commit returns after the WAL is fsynced, so an
// acknowledged write survives a power cut (NORMAL would only keep the file consistent and could
// lose the last commits). Group commit in the writer makes the fsync affordable.
std::unique_ptr<StorageFactory> MakeSqliteFactory(const std::string& file);

}  // namespace server::treedb
