/*
 * Keeps committed record text in a byte-bounded LRU list and serves it while the store's commit
 * stamp equals the one the writer last accounted for. A reader that misses takes a ticket, reads
 * the store and offers the result to Fill, which drops it if the generation or stamp has moved
 * since. The writer's Resync, Apply and Invalidate each advance the generation, which voids
 * outstanding tickets. Nothing is served before the first successful Resync.
 */
#include "server/treedb/record_cache.h"

namespace server::treedb {

RecordCache::RecordCache(std::size_t maxBytes, StampReader readStamp)
    : maxBytes_(maxBytes), readStamp_(std::move(readStamp)) {}

bool RecordCache::CurrentLocked() const {
  if (!valid_) return false;
  CommitStamp now;
  return readStamp_(&now) && now == known_;
}

bool RecordCache::Get(const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CurrentLocked()) return false;
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  lru_.splice(lru_.begin(), lru_, it->second);
  *value = it->second->value;
  ++hits_;
  return true;
}

std::uint64_t RecordCache::FillTicket() {
  std::lock_guard<std::mutex> lock(mutex_);
  // generation_ starts at 1 and only grows, so 0 is free to mean "do not fill".
  return CurrentLocked() ? generation_ : 0;
}

void RecordCache::Fill(std::uint64_t ticket, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Same generation: this writer changed nothing since the ticket. Same stamp: nobody else
  // committed either. So what was read is still the committed value.
  if (ticket == 0 || ticket != generation_ || !CurrentLocked()) return;
  PutLocked(key, value);
}

void RecordCache::Resync(bool othersCommitted) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  resyncAsked_ = false;
  // If only this writer committed, the entries survive and just the stamp is renewed. If the stamp
  // cannot be read, valid_ stays false and reads miss until a later Resync.
  if (othersCommitted || !valid_) ClearLocked();
  valid_ = readStamp_(&known_);
}

void RecordCache::Apply(const std::vector<Change>& changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  for (const Change& c : changes) {
    switch (c.kind) {
      case Change::Kind::kPut:
        PutLocked(c.key, c.value);
        break;
      case Change::Kind::kErase:
        EraseLocked(c.key);
        break;
      case Change::Kind::kEraseRange:
        EraseRangeLocked(c.key);
        break;
    }
  }
}

void RecordCache::EraseRangeLocked(std::string_view prefix) {
  if (prefix.empty()) return ClearLocked();
  for (auto it = lru_.begin(); it != lru_.end();) {
    const std::string& k = it->key;
    // For prefix `users/a` this drops `users/a/x` but keeps `users/a` and `users/ab`.
    bool below = k.size() > prefix.size() && k.compare(0, prefix.size(), prefix) == 0 &&
                 k[prefix.size()] == '/';
    if (below) {
      bytes_ -= Cost(*it);
      // The index key is a view into the entry's own string, so it must go before the list node
      // does.
      index_.erase(std::string_view(it->key));
      it = lru_.erase(it);
    } else {
      ++it;
    }
  }
}

void RecordCache::Invalidate() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  valid_ = false;
  ClearLocked();
}

void RecordCache::ClearLocked() {
  lru_.clear();
  index_.clear();
  bytes_ = 0;
}

void RecordCache::PutLocked(const std::string& key, const std::string& value) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    bytes_ -= Cost(*it->second);
    it->second->value = value;
    bytes_ += Cost(*it->second);
    lru_.splice(lru_.begin(), lru_, it->second);
  } else {
    Entry e{key, value};
    if (Cost(e) > maxBytes_) return;
    lru_.push_front(std::move(e));
    bytes_ += Cost(lru_.front());
    index_.emplace(std::string_view(lru_.front().key), lru_.begin());
  }
  // Evicts from the least recently used end. With a limit of 300 and three entries costing 120
  // each, 360 falls to 240 after one eviction.
  while (bytes_ > maxBytes_ && !lru_.empty()) {
    bytes_ -= Cost(lru_.back());
    index_.erase(std::string_view(lru_.back().key));
    lru_.pop_back();
  }
}

void RecordCache::EraseLocked(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  bytes_ -= Cost(*it->second);
  auto entry = it->second;
  index_.erase(it);
  lru_.erase(entry);
}

void RecordCache::WriterBusy(bool busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  writerBusy_ = busy;
}

bool RecordCache::WantsResync() {
  std::lock_guard<std::mutex> lock(mutex_);
  // CurrentLocked is also false after Invalidate, so an idle writer is asked then too.
  if (writerBusy_ || resyncAsked_ || CurrentLocked()) return false;
  resyncAsked_ = true;
  return true;
}

std::uint64_t RecordCache::Hits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hits_;
}

std::size_t RecordCache::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::size_t RecordCache::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lru_.size();
}

}  // namespace server::treedb
