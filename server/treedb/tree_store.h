// The tree database over one storage: rule-checked reads on a pool of reader threads, and
// every write through one writer thread that batches queued writes into one transaction
// (group commit) and acknowledges each only after that transaction is committed to disk. One
// writer also makes increments and create-once rules atomic without locks in the callers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/treedb/path.h"
#include "server/treedb/record_cache.h"
#include "server/treedb/rules.h"
#include "server/treedb/storage.h"

namespace server::treedb {

struct Status {
  enum class Code { kOk, kBadRequest, kUnauthenticated, kDenied, kNotANumber, kInternal };
  Code code = Code::kOk;
  std::string message;
  bool Ok() const { return code == Code::kOk; }
  static Status Error(Code c, std::string m) { return Status{c, std::move(m)}; }
};

// The GameSettings a new database starts with.
Json DefaultGameSettings();

class TreeStore {
 public:
  struct Options {
    std::size_t maxBatch = 1024;
    std::size_t readers = 4;
    const Rules* rules = nullptr;  // nullptr: the shipped rules
    // Memory for whole records kept in front of the store (0: none). Used only where the store
    // shows every commit by anyone (SQLite); on PostgreSQL other servers write unseen.
    std::size_t cacheBytes = 64u << 20;
  };
  TreeStore(std::unique_ptr<StorageFactory> factory, Options options);
  // Finishes the queued writes, then stops the writer.
  ~TreeStore();
  TreeStore(const TreeStore&) = delete;
  TreeStore& operator=(const TreeStore&) = delete;

  std::string Kind() const { return kind_; }
  // The record cache, or nullptr when there is none.
  const RecordCache* Cache() const { return cache_.get(); }

  // The value at path as JSON text ("null" when there is none).
  Status Read(const Path& path, const Auth& auth, std::string* json);
  // The same, answered from one of the store's reader threads, so the caller's I/O thread
  // never waits on storage; or, where reads never wait (SQLite), at once on the caller's
  // thread with a connection of that thread's own.
  void ReadAsync(Path path, Auth auth, std::function<void(const Status&, std::string)> done);

  // `done` runs on the writer thread once the outcome is durable. result: the new value of an
  // increment, null otherwise.
  using Done = std::function<void(const Status&, const Json& result)>;
  // value is taken as sent: keys are checked and timestamps filled here. Null deletes.
  void Set(Path path, Json value, Auth auth, Done done);
  // The same from JSON text; a whole second-level node that needs no change is stored as sent,
  // without being built and serialised again.
  void SetText(Path path, std::string text, Auth auth, Done done);
  void Increment(Path path, Json delta, Auth auth, Done done);

  // Operator access: no rules.
  Status AdminSet(const Path& path, Json value);
  Status Export(Json* tree);
  // Replaces the whole tree (the services' own rows stay).
  Status Import(Json tree);

  // Runs fn in the writer's transaction, then done with its status after the commit (or with
  // the commit's error). fn must not write when it returns an error.
  using Work = std::function<Status(Storage&)>;
  void Transact(Work fn, std::function<void(const Status&)> done);
  Status TransactSync(Work fn);
  // Runs fn on a reader connection (committed data only).
  Status ReadWith(const std::function<Status(Storage&)>& fn);

 private:
  struct Item {
    Work fn;
    std::function<void(const Status&)> done;
  };
  void WriterMain();
  bool RunBatch(std::vector<Item>& batch, std::vector<Status>& results);
  // Accounts the cache for the database as it is, in a transaction of its own.
  void ResyncCache();
  std::unique_ptr<Storage> TakeReader();
  void GiveReader(std::unique_ptr<Storage> reader);
  Status ReadOn(Storage& s, const Path& path, const Auth& auth, std::string* json);
  bool ReadAllowed(Storage& s, const Path& path, const Auth& auth);
  struct ReadItem {
    Path path;
    Auth auth;
    std::function<void(const Status&, std::string)> done;
  };
  // Answers the reads taken from the queue together: whole records in one query.
  void ReadBatch(Storage& s, std::vector<ReadItem>& items, std::vector<bool>& answered);
  void ReaderMain();
  // The calling thread's own connection for reads, opened on first use.
  Storage& ThreadReader();
  void DropThreadReader(Storage* conn);
  Status SetNow(Storage& s, const Path& path, Json& value, const Auth& auth, bool checkRules);
  // value already prepared; text, when not empty, is its JSON for a second-level path.
  Status SetPrepared(Storage& s, const Path& path, const Json& value, const std::string& text,
                     const Auth& auth, bool checkRules);

  std::unique_ptr<StorageFactory> factory_;
  const Rules* rules_;
  std::string kind_;
  std::size_t maxBatch_;
  std::mutex readersMutex_;
  std::vector<std::unique_ptr<Storage>> readers_;
  std::unique_ptr<Storage> writer_;
  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread writerThread_;
  std::mutex readQueueMutex_;
  std::condition_variable readQueueCv_;
  std::deque<ReadItem> readQueue_;
  bool readStopping_ = false;
  std::vector<std::thread> readThreads_;
  const std::uint64_t id_;  // never reused, so a thread's cached connection is never mistaken
  const bool readsInline_;
  std::mutex threadReadersMutex_;
  std::vector<std::unique_ptr<Storage>> threadReaders_;
  std::unique_ptr<RecordCache> cache_;
};

// Tree operations on one connection, inside the caller's transaction.
Json ReadNode(Storage& s, const Path& path, bool forUpdate = false);
void WriteNode(Storage& s, const Path& path, const Json& value, const std::string& uid);
std::string CreatorOf(Storage& s, const Path& path);
std::int64_t NowMs();

}  // namespace server::treedb
