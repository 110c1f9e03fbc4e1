// How the tree database keeps its data. The tree is cut into rows at the second level: each
// row holds the JSON text of one node two keys below the root (`users/uid`, `Games/key`), or of
// a first-level node whose value is not an object. A write to one user record so touches one
// row, never the whole tree. Rows whose key starts with '.' are the services' own and cannot be
// addressed by a path.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace server::treedb {

struct Row {
  std::string key;    // "users/uid", "GameSettings", ".accounts/uid"
  std::string owner;  // uid of the signed-in user who created the row, or empty
  std::string value;  // JSON text
};

// A storage operation failed (I/O, lost connection, constraint); the transaction is void.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One connection. Used by one thread at a time.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual void Begin() = 0;
  // Returns only once the transaction is durable on disk.
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // forUpdate locks the row until the end of the transaction where the store supports it.
  virtual std::optional<Row> Get(std::string_view key, bool forUpdate = false) = 0;
  // The values of several rows at once (nullopt where there is none), in the order asked; on
  // a store across the network one round trip for all.
  virtual std::vector<std::optional<std::string>> GetValues(const std::vector<std::string>& keys) {
    std::vector<std::optional<std::string>> out;
    out.reserve(keys.size());
    for (const std::string& k : keys) {
      auto row = Get(k);
      out.push_back(row ? std::optional<std::string>(std::move(row->value)) : std::nullopt);
    }
    return out;
  }
  // Rows whose key equals prefix or starts with prefix + '/', in key order; "" gives every row.
  virtual std::vector<Row> Range(std::string_view prefix) = 0;
  // Inserts or replaces; the owner of an existing row is kept.
  virtual void Put(std::string_view key, std::string_view owner, std::string_view value) = 0;
  // Put, after erasing `parent` (a first-level row whose scalar gives way to an object).
  virtual void PutBelow(std::string_view parent, std::string_view key, std::string_view owner,
                        std::string_view value) {
    Erase(parent);
    Put(key, owner, value);
  }
  virtual void Erase(std::string_view key) = 0;
  // Erases key itself and every row below it.
  virtual void EraseRange(std::string_view prefix) = 0;
  // Inside a write transaction: whether a connection other than this one committed since the
  // previous call (the first call says yes). A store that cannot tell always says yes.
  virtual bool OthersCommitted() { return true; }
};

// A mark that every commit to the database, by any connection of any process, changes, and
// that can be read without a transaction. Two equal stamps mean nothing was committed between.
struct CommitStamp {
  std::array<std::uint32_t, 12> words{};
  bool operator==(const CommitStamp&) const = default;
};

// Opens connections to one database.
class StorageFactory {
 public:
  virtual ~StorageFactory() = default;
  virtual std::unique_ptr<Storage> Open() = 0;
  // "sqlite" or "postgresql".
  virtual std::string Kind() const = 0;
  // True when a read on a connection never waits for a writer or the network, so it may run
  // on the thread that asked for it.
  virtual bool ReadsNeverWait() const { return false; }
  // Reads the current commit stamp; false where the store has none (then nothing may be
  // cached in front of it, since others' commits could not be noticed).
  virtual bool ReadCommitStamp(CommitStamp*) const { return false; }
};

// Opens the store named by `database`: a postgresql:// or postgres:// URI, else a SQLite file
// path (created if missing). Throws StorageError when it cannot be opened.
std::unique_ptr<StorageFactory> MakeStorageFactory(const std::string& database);

}  // namespace server::treedb
