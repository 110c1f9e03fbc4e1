// Whole second-level records (`users/uid`) as stored JSON text, kept in memory in front of the
// store so a whole-record read needs neither a transaction nor a parse.
//
// Coherence: the one writer of this server updates an entry only after its transaction has
// committed, and before it answers the write, so a read never sees an uncommitted value or one
// older than an answered write. Commits by anyone else (another server or an admin command on
// the same file) are noticed through the store's commit stamp: the writer publishes the stamp
// it has accounted for, and a read whose current stamp differs bypasses the cache until the
// writer has caught up (flushing everything when someone else committed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/treedb/storage.h"

namespace server::treedb {

class RecordCache {
 public:
  using StampReader = std::function<bool(CommitStamp*)>;
  RecordCache(std::size_t maxBytes, StampReader readStamp);

  // Reader side. True and the stored text when key is cached and nothing unaccounted for was
  // committed.
  bool Get(const std::string& key, std::string* value);
  // Taken before reading key from the store; Fill then caches what was read unless a commit
  // may have happened in between. 0: do not fill.
  std::uint64_t FillTicket();
  void Fill(std::uint64_t ticket, const std::string& key, const std::string& value);

  // Writer side, inside a write transaction (so nobody else commits meanwhile): accounts for
  // the database as it is now. othersCommitted flushes every entry.
  void Resync(bool othersCommitted);
  // After a commit, before the writes are answered, in the order they were made: a row written
  // with a value, a row erased, or every row below key (all rows for "") erased.
  struct Change {
    enum class Kind { kPut, kErase, kEraseRange };
    Kind kind = Kind::kPut;
    std::string key;
    std::string value;
  };
  void Apply(const std::vector<Change>& changes);
  // The state of the database is unknown (a failed commit): nothing is served until Resync.
  void Invalidate();
  // The writer is between its write lock and its next Resync; a stale stamp is expected then.
  void WriterBusy(bool busy);
  // True, once until the next Resync, when someone else committed and the writer is idle: it
  // should then resync, or reads would bypass the cache until this server next writes.
  bool WantsResync();

  std::uint64_t Hits() const;
  std::size_t Bytes() const;
  std::size_t Entries() const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  // Caller holds mutex_.
  bool CurrentLocked() const;
  void PutLocked(const std::string& key, const std::string& value);
  void EraseLocked(const std::string& key);
  void EraseRangeLocked(std::string_view prefix);
  void ClearLocked();
  static std::size_t Cost(const Entry& e) { return e.key.size() + e.value.size() + 96; }

  const std::size_t maxBytes_;
  StampReader readStamp_;
  mutable std::mutex mutex_;
  bool valid_ = false;
  bool writerBusy_ = false;
  bool resyncAsked_ = false;
  std::uint64_t hits_ = 0;
  CommitStamp known_;
  std::uint64_t generation_ = 1;  // changes whenever entries change or the stamp is renewed
  std::list<Entry> lru_;          // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

}  // namespace server::treedb
