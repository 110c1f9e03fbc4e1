#include "server/treedb/tree_store.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>

namespace server::treedb {
namespace {

constexpr char kInitializedKey[] = ".meta/initialized";

// Rows whose key starts with a dot lie outside the tree: range reads skip them, replacing the root
// does not erase them, and their changes are not noted for the cache.
bool Internal(std::string_view key) { return !key.empty() && key[0] == '.'; }

// Needs at least two path elements and ignores the rest: {"users", "u1", "coins"} gives
// "users/u1", the row that contains the value.
std::string RowKey(const Path& path) { return path[0] + "/" + path[1]; }

// Parsing runs with exceptions off, so bad text comes back as a discarded value; it is turned into
// StorageError so that callers treat it like any other storage failure.
Json ParseStored(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) throw StorageError("stored value is not JSON");
  return j;
}

// Accepts only the plain decimal form, so "0" and "12" are indexes while "" and "07" are not. The
// limit of nine digits keeps n below 1000000000, so it cannot overflow. index is written only on
// success.
bool IsIndex(const std::string& key, std::size_t* index) {
  if (key.empty() || key.size() > 9) return false;
  std::size_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (key.size() > 1 && key[0] == '0') return false;
  *index = n;
  return true;
}

// Returns a pointer into node, good only while node is unchanged. Scalars have no children, and an
// array answers only to an index within its size.
const Json* Child(const Json& node, const std::string& key) {
  if (node.is_object()) {
    auto it = node.find(key);
    return it == node.end() ? nullptr : &*it;
  }
  std::size_t i;
  if (node.is_array() && IsIndex(key, &i) && i < node.size()) return &node[i];
  return nullptr;
}

// Returns a copy. A missing step and a stored null both come back as null, so callers cannot tell
// them apart. from skips the path elements already used up by the row key.
Json Navigate(const Json& root, const Path& path, std::size_t from) {
  const Json* node = &root;
  for (std::size_t i = from; i < path.size(); ++i) {
    node = Child(*node, path[i]);
    if (node == nullptr) return nullptr;
  }
  return *node;
}

// Sets value at path[from..] inside root, turning non-containers on the way into objects.
void Assign(Json& root, const Path& path, std::size_t from, const Json& value) {
  Json* node = &root;
  for (std::size_t i = from; i < path.size(); ++i) {
    std::size_t index;
    if (node->is_array() && IsIndex(path[i], &index) && index < node->size()) {
      node = &(*node)[index];
      continue;
    }
    // An array addressed by a name or by an index past its end becomes an object keyed by the old
    // positions, without the nulls: [5, null, 7] turns into {"0": 5, "2": 7} before the new key is
    // added.
    if (node->is_array()) {
      Json object = Json::object();
      for (std::size_t k = 0; k < node->size(); ++k) {
        if (!(*node)[k].is_null()) object[std::to_string(k)] = (*node)[k];
      }
      *node = std::move(object);
    } else if (!node->is_object()) {
      *node = Json::object();
    }
    // Indexing an object by a missing key inserts a null there; the next round turns that null
    // into an object, so missing levels are built on the way down.
    node = &(*node)[path[i]];
  }
  *node = value;
}

// The read connections this thread holds, by store id.
struct ThreadConnection {
  std::uint64_t store;
  Storage* conn;
};
// The pointers do not own: the store's threadReaders_ does. Entries of a destroyed store stay
// behind in the thread, but their id matches no later store, so they are not followed.
thread_local std::vector<ThreadConnection> threadConnections;
std::atomic<std::uint64_t> nextStoreId{1};

// Passes everything to the writer's connection and notes what changed in cached rows, to be
// applied to the cache once the transaction has committed.
class RecordingStorage final : public Storage {
 public:
  explicit RecordingStorage(Storage& inner) : inner_(inner) {}
  void Begin() override { inner_.Begin(); }
  void Commit() override { inner_.Commit(); }
  void Rollback() override { inner_.Rollback(); }
  std::optional<Row> Get(std::string_view key, bool forUpdate) override {
    return inner_.Get(key, forUpdate);
  }
  std::vector<Row> Range(std::string_view prefix) override { return inner_.Range(prefix); }
  // The write goes first, so one that throws leaves no note.
  void Put(std::string_view key, std::string_view owner, std::string_view value) override {
    inner_.Put(key, owner, value);
    Note(RecordCache::Change::Kind::kPut, key, value);
  }
  void PutBelow(std::string_view parent, std::string_view key, std::string_view owner,
                std::string_view value) override {
    inner_.PutBelow(parent, key, owner, value);
    Note(RecordCache::Change::Kind::kPut, key, value);
  }
  void Erase(std::string_view key) override {
    inner_.Erase(key);
    Note(RecordCache::Change::Kind::kErase, key, {});
  }
  // The prefix is noted unfiltered, because a first-level name such as "users" has no slash itself
  // but covers cached rows such as "users/u1".
  void EraseRange(std::string_view prefix) override {
    inner_.EraseRange(prefix);
    changes_.push_back({RecordCache::Change::Kind::kEraseRange, std::string(prefix), {}});
  }
  bool OthersCommitted() override { return inner_.OthersCommitted(); }

  std::vector<RecordCache::Change>& Changes() { return changes_; }

 private:
  // Only second-level rows of the tree are cached.
  void Note(RecordCache::Change::Kind kind, std::string_view key, std::string_view value) {
    // A key without a slash is a first-level row, which the cache does not hold, so there is
    // nothing to update.
    if (Internal(key) || key.find('/') == std::string_view::npos) return;
    changes_.push_back({kind, std::string(key), std::string(value)});
  }

  Storage& inner_;
  std::vector<RecordCache::Change> changes_;
};

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json DefaultGameSettings() {
  // Each element is a pair that begins with a string, so the outer list becomes a JSON object; the
  // inner list of numbers becomes an array.
  return Json{{"RakePercentage", 10},
              {"DailyBonus", 1000},
              {"WatchAdsCoin", 500},
              {"PlayWithFriendsEntry", {500, 1000, 2000, 5000, 10000}},
              {"MinimumWithdraw", 0},
              {"LoseXP", 10},
              {"WinXP", 50}};
}

// From the second level down a single row is fetched and the rest of the path is followed inside
// its JSON. The root and first level are put together from a range of rows. Text that does not
// parse throws StorageError.
Json ReadNode(Storage& s, const Path& path, bool forUpdate) {
  if (path.size() >= 2) {
    auto row = s.Get(RowKey(path), forUpdate);
    if (!row) return nullptr;
    return Navigate(ParseStored(row->value), path, 2);
  }
  std::vector<Row> rows = s.Range(path.empty() ? "" : path[0]);
  // Stays null when no row matches, which is how a missing node is reported; the first assignment
  // by key turns it into an object.
  Json out = nullptr;
  for (const Row& row : rows) {
    if (Internal(row.key)) continue;
    std::size_t slash = row.key.find('/');
    // A row without a slash is the first-level value itself, so it is the whole answer. This
    // relies on Range giving only that row and the rows below it, since only the slash is looked
    // at.
    if (!path.empty() && slash == std::string::npos) return ParseStored(row.value);
    if (path.empty()) {
      if (slash == std::string::npos) {
        out[row.key] = ParseStored(row.value);
      } else {
        // "users/u1" lands at out["users"]["u1"]. Indexing into a scalar would throw, so a
        // first-level name must have either a row of its own or second-level rows, not both;
        // WriteNode keeps it that way.
        out[row.key.substr(0, slash)][row.key.substr(slash + 1)] = ParseStored(row.value);
      }
    } else {
      out[row.key.substr(slash + 1)] = ParseStored(row.value);
    }
  }
  return out;
}

// Replaces the node at path, with null meaning deletion. It may erase several rows before putting
// new ones, so it must run inside a transaction, or a failure halfway would leave part of the tree
// gone.
void WriteNode(Storage& s, const Path& path, const Json& value, const std::string& uid) {
  if (path.empty()) {
    // Range returns its rows as a finished vector, so erasing while looping does not disturb the
    // iteration.
    for (const Row& row : s.Range("")) {
      if (!Internal(row.key)) s.Erase(row.key);
    }
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        WriteNode(s, Path{it.key()}, it.value(), uid);
      }
    }
    return;
  }
  if (path.size() == 1) {
    // Removes the old node in either form, so children absent from the new value do not survive:
    // writing {"u1": 1} over u1 and u2 leaves only u1. An empty object leaves no row at all and
    // reads back as null. An array is kept whole in the first-level row.
    s.EraseRange(path[0]);
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        s.Put(path[0] + "/" + it.key(), uid, it.value().dump());
      }
    } else if (!value.is_null()) {
      s.Put(path[0], uid, value.dump());
    }
    return;
  }
  std::string key = RowKey(path);
  if (path.size() == 2) {
    if (value.is_null()) {
      s.Erase(key);
    } else {
      s.PutBelow(path[0], key, uid, value.dump());  // a first-level scalar gives way
    }
    return;
  }
  // A first-level scalar must go before a row is created below it. A deletion creates nothing, so
  // it leaves the scalar alone.
  if (!value.is_null()) s.Erase(path[0]);
  // The row is read with a lock because it is changed in memory and written back whole; another
  // server's write in between would otherwise be lost.
  auto row = s.Get(key, true);
  Json doc = row ? ParseStored(row->value) : Json();
  // Deleting inside a row that does not exist has nothing to do; going on would only build empty
  // objects.
  if (!row && value.is_null()) return;
  Assign(doc, path, 2, value);
  Prune(doc);
  // When pruning leaves nothing of the document, the row goes too, so no row holding null is left
  // to be found.
  if (doc.is_null()) {
    s.Erase(key);
  } else {
    s.Put(key, uid, doc.dump());
  }
}

// Ownership is kept per row, so a deeper path gives the owner of its second-level row. The root, a
// first-level path and a missing row all give an empty string.
std::string CreatorOf(Storage& s, const Path& path) {
  if (path.size() < 2) return {};
  auto row = s.Get(RowKey(path));
  return row ? row->owner : std::string();
}

TreeStore::TreeStore(std::unique_ptr<StorageFactory> factory, Options options)
    : factory_(std::move(factory)),
      rules_(options.rules ? options.rules : &Rules::Default()),
      kind_(factory_->Kind()),
      maxBatch_(options.maxBatch == 0 ? 1 : options.maxBatch),
      id_(nextStoreId++),
      readsInline_(factory_->ReadsNeverWait()) {
  writer_ = factory_->Open();
  for (std::size_t i = 0; i < options.readers; ++i) readers_.push_back(factory_->Open());
  // A new database starts with sensible settings; the marker keeps an operator's later
  // deletion from being undone at the next start.
  writer_->Begin();
  try {
    // Locked: servers starting together on a new database write the defaults once.
    if (!writer_->Get(kInitializedKey, true)) {
      if (ReadNode(*writer_, Path{"GameSettings"}).is_null()) {
        WriteNode(*writer_, Path{"GameSettings"}, DefaultGameSettings(), "");
      }
      writer_->Put(kInitializedKey, "", "true");
    }
    writer_->Commit();
  } catch (...) {
    writer_->Rollback();
    throw;
  }
  CommitStamp probe;
  if (options.cacheBytes > 0 && factory_->ReadCommitStamp(&probe)) {
    StorageFactory* source = factory_.get();
    cache_ = std::make_unique<RecordCache>(
        options.cacheBytes, [source](CommitStamp* out) { return source->ReadCommitStamp(out); });
    ResyncCache();
  }
  writerThread_ = std::thread([this] { WriterMain(); });
  // Reads that may wait run on these threads rather than on the caller's (I/O) thread, which
  // only speaks HTTP. Each has a connection of its own.
  if (readsInline_) return;
  for (std::size_t i = 0; i < std::max<std::size_t>(options.readers, 1); ++i) {
    readThreads_.emplace_back([this] { ReaderMain(); });
  }
}

void TreeStore::ReaderMain() {
  pthread_setname_np(pthread_self(), "treedb-reader");
  // Reads that queued while this thread waited on the network go out together.
  constexpr std::size_t kMostReads = 64;
  std::unique_ptr<Storage> conn;
  std::vector<ReadItem> items;
  std::vector<bool> answered;
  while (true) {
    items.clear();
    {
      std::unique_lock<std::mutex> lock(readQueueMutex_);
      readQueueCv_.wait(lock, [this] { return readStopping_ || !readQueue_.empty(); });
      // The wait ends with an empty queue only when stopping, so reads already queued are still
      // answered before the thread leaves.
      if (readQueue_.empty()) return;
      while (!readQueue_.empty() && items.size() < kMostReads) {
        items.push_back(std::move(readQueue_.front()));
        readQueue_.pop_front();
      }
    }
    answered.assign(items.size(), false);
    try {
      // Opened inside the try, so a failure to connect answers this batch with an error and the
      // next batch tries again.
      if (!conn) conn = factory_->Open();
      ReadBatch(*conn, items, answered);
    } catch (const std::exception& e) {
      // The connection may be broken: the next batch opens a fresh one.
      spdlog::error("tree read failed: {}", e.what());
      conn.reset();
      for (std::size_t i = 0; i < items.size(); ++i) {
        // Callbacks already called before the failure must not be called a second time.
        if (!answered[i]) items[i].done(Status::Error(Status::Code::kInternal, "storage error"), {});
      }
    }
  }
}

void TreeStore::ReadBatch(Storage& s, std::vector<ReadItem>& items, std::vector<bool>& answered) {
  // whole[k] is the position in items of the read whose row key is keys[k]; the two grow together
  // so that the fetched values find their way back.
  std::vector<std::size_t> whole;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ReadItem& item = items[i];
    if (!ReadAllowed(s, item.path, item.auth)) {
      answered[i] = true;
      item.done(Status::Error(Status::Code::kDenied, "permission denied"), {});
    } else if (item.path.size() == 2) {
      whole.push_back(i);
      keys.push_back(RowKey(item.path));
    } else {
      // Read and serialised before the item is marked as answered: if this throws, the item still
      // counts as open and ReaderMain reports the error to it.
      std::string json = ReadNode(s, item.path).dump();
      answered[i] = true;
      item.done(Status{}, std::move(json));
    }
  }
  if (keys.empty()) return;
  // A whole record is sent as stored, without parsing it.
  std::vector<std::optional<std::string>> values = s.GetValues(keys);
  for (std::size_t k = 0; k < whole.size(); ++k) {
    answered[whole[k]] = true;
    items[whole[k]].done(Status{}, values[k] ? std::move(*values[k]) : std::string("null"));
  }
}

// The lookup needs no lock because the list belongs to the thread. The mutex guards only the
// shared vector of owners, and raw stays valid when that vector grows, since the connection itself
// does not move.
Storage& TreeStore::ThreadReader() {
  for (const ThreadConnection& t : threadConnections) {
    if (t.store == id_) return *t.conn;
  }
  std::unique_ptr<Storage> conn = factory_->Open();
  Storage* raw = conn.get();
  {
    std::lock_guard<std::mutex> lock(threadReadersMutex_);
    threadReaders_.push_back(std::move(conn));
  }
  threadConnections.push_back(ThreadConnection{id_, raw});
  return *raw;
}

// Must run on the thread that uses conn, because it edits that thread's list. The pointer is
// forgotten before the connection is destroyed.
void TreeStore::DropThreadReader(Storage* conn) {
  std::erase_if(threadConnections, [&](const ThreadConnection& t) { return t.store == id_; });
  std::lock_guard<std::mutex> lock(threadReadersMutex_);
  std::erase_if(threadReaders_, [&](const auto& r) { return r.get() == conn; });
}

void TreeStore::ReadAsync(Path path, Auth auth,
                          std::function<void(const Status&, std::string)> done) {
  if (readsInline_) {
    std::string json;
    Status st;
    // Stays null when opening the connection is what failed; then there is nothing to drop.
    Storage* conn = nullptr;
    try {
      conn = &ThreadReader();
      st = ReadOn(*conn, path, auth, &json);
    } catch (const std::exception& e) {
      // A failed connection is dropped; the thread opens a fresh one next time.
      spdlog::error("tree read failed: {}", e.what());
      st = Status::Error(Status::Code::kInternal, "storage error");
      if (conn) DropThreadReader(conn);
    }
    // Called outside the try, so an exception from the callback is not mistaken for a storage
    // failure.
    done(st, std::move(json));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(readQueueMutex_);
    readQueue_.push_back(ReadItem{std::move(path), std::move(auth), std::move(done)});
  }
  readQueueCv_.notify_one();
}

// Readers are joined while the writer still runs, so a write queued by a read's callback is still
// carried out. The flags are set under the mutexes, or a thread about to sleep could miss the
// wake-up.
TreeStore::~TreeStore() {
  {
    std::lock_guard<std::mutex> lock(readQueueMutex_);
    readStopping_ = true;
  }
  readQueueCv_.notify_all();
  for (auto& t : readThreads_) t.join();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  writerThread_.join();
}

// Does not wait for a reader to come back: with the pool empty it opens another connection,
// outside the lock. The pool can therefore grow past the configured number, up to the limit in
// GiveReader.
std::unique_ptr<Storage> TreeStore::TakeReader() {
  {
    std::lock_guard<std::mutex> lock(readersMutex_);
    if (!readers_.empty()) {
      auto r = std::move(readers_.back());
      readers_.pop_back();
      return r;
    }
  }
  return factory_->Open();
}

void TreeStore::GiveReader(std::unique_ptr<Storage> reader) {
  std::lock_guard<std::mutex> lock(readersMutex_);
  if (readers_.size() < 64) readers_.push_back(std::move(reader));
}

// An error status from fn is an ordinary answer, so its connection goes back to the pool. Only
// StorageError and JSON exceptions are turned into a status; others pass through to the caller.
Status TreeStore::ReadWith(const std::function<Status(Storage&)>& fn) {
  std::unique_ptr<Storage> reader;
  try {
    reader = TakeReader();
    Status st = fn(*reader);
    GiveReader(std::move(reader));
    return st;
  } catch (const StorageError& e) {
    // A failed connection is dropped rather than returned to the pool.
    spdlog::error("tree read failed: {}", e.what());
    return Status::Error(Status::Code::kInternal, "storage error");
  } catch (const Json::exception& e) {
    spdlog::error("tree read failed: {}", e.what());
    return Status::Error(Status::Code::kInternal, "storage error");
  }
}

Status TreeStore::Read(const Path& path, const Auth& auth, std::string* json) {
  return ReadWith([&](Storage& s) { return ReadOn(s, path, auth, json); });
}

// The callbacks fetch data only when a rule asks for it, and on the same connection as the read
// itself.
bool TreeStore::ReadAllowed(Storage& s, const Path& path, const Auth& auth) {
  DataAccess data{[&](const Path& p) { return !ReadNode(s, p).is_null(); },
                  [&](const Path& p) { return CreatorOf(s, p); },
                  [&](const Path& p) { return ReadNode(s, p); }};
  return rules_->Allowed(Operation::kRead, path, auth, nullptr, nullptr, data);
}

Status TreeStore::ReadOn(Storage& s, const Path& path, const Auth& auth, std::string* json) {
  if (!ReadAllowed(s, path, auth)) {
    return Status::Error(Status::Code::kDenied, "permission denied");
  }
  if (path.size() == 2) {
    // A whole record is sent as stored, without parsing it.
    std::string key = RowKey(path);
    // The cache is asked only after the rules have passed, since it holds values and not
    // permissions.
    if (cache_ && cache_->Get(key, json)) return Status{};
    // Taken before the row is read; a ticket taken afterwards could not reveal a commit that fell
    // between the two. Zero means the row read must not be put in the cache.
    std::uint64_t ticket = cache_ ? cache_->FillTicket() : 0;
    if (ticket == 0 && cache_ && cache_->WantsResync()) {
      // Someone else committed while this server's writer was idle: an empty transaction of
      // the writer accounts for it.
      Transact([](Storage&) { return Status{}; }, [](const Status&) {});
    }
    auto row = s.Get(key);
    // Must come before the value is moved out below. Missing rows are not cached.
    if (row && ticket != 0) cache_->Fill(ticket, key, row->value);
    *json = row ? std::move(row->value) : "null";
  } else {
    *json = ReadNode(s, path).dump();
  }
  return Status{};
}

namespace {

// Fills the server increments of a prepared value from what is stored now, locked so that
// servers sharing one PostgreSQL database add up too.
Status ResolveStored(Storage& s, const Path& path, Json& value) {
  std::string error;
  bool ok = ResolveIncrements(
      value,
      [&](const Path& place) {
        Path full = path;
        full.insert(full.end(), place.begin(), place.end());
        return ReadNode(s, full, true);
      },
      &error);
  return ok ? Status{} : Status::Error(Status::Code::kBadRequest, error);
}

}  // namespace

Status TreeStore::SetNow(Storage& s, const Path& path, Json& value, const Auth& auth,
                         bool checkRules) {
  std::string error;
  bool increments = false;
  if (!PrepareValue(value, path.size(), NowMs(), &error, &increments)) {
    return Status::Error(Status::Code::kBadRequest, error);
  }
  if (increments) {
    if (Status st = ResolveStored(s, path, value); !st.Ok()) return st;
  }
  return SetPrepared(s, path, value, std::string(), auth, checkRules);
}

Status TreeStore::SetPrepared(Storage& s, const Path& path, const Json& value,
                              const std::string& text, const Auth& auth, bool checkRules) {
  // Null passes this check because it deletes the whole tree.
  if (path.empty() && !value.is_object() && !value.is_null()) {
    return Status::Error(Status::Code::kBadRequest, "bad value: the root must be an object");
  }
  if (checkRules) {
    // Locked reads: what a rule saw stays so until the commit.
    DataAccess data{[&](const Path& p) { return !ReadNode(s, p, true).is_null(); },
                    [&](const Path& p) { return CreatorOf(s, p); },
                    [&](const Path& p) { return ReadNode(s, p); }};
    if (!rules_->Allowed(Operation::kSet, path, auth, value, nullptr, data)) {
      return Status::Error(Status::Code::kDenied, "permission denied");
    }
  }
  // A non-empty text takes precedence over value: SetText passes true as the value, so going
  // through WriteNode would store that instead. It also requires a path of two elements.
  if (!text.empty()) {
    // A whole second-level node, already serialised.
    s.PutBelow(path[0], path[0] + "/" + path[1], auth.uid, text);
  } else {
    WriteNode(s, path, value, auth.uid);
  }
  return Status{};
}

void TreeStore::Set(Path path, Json value, Auth auth, Done done) {
  // Checking and serialising happen on the caller's thread, so the one writer only writes.
  std::string error;
  bool increments = false;
  if (!PrepareValue(value, path.size(), NowMs(), &error, &increments)) {
    done(Status::Error(Status::Code::kBadRequest, error), nullptr);
    return;
  }
  std::string text =
      !increments && path.size() == 2 && !value.is_null() ? value.dump() : std::string();
  Transact(
      [this, path = std::move(path), value = std::move(value), auth = std::move(auth),
       text = std::move(text), increments](Storage& s) mutable {
        if (!increments) return SetPrepared(s, path, value, text, auth, true);
        // On a copy: a batch that fails is run again, against what is stored then.
        Json resolved = value;
        if (Status st = ResolveStored(s, path, resolved); !st.Ok()) return st;
        return SetPrepared(s, path, resolved,
                           path.size() == 2 && !resolved.is_null() ? resolved.dump()
                                                                   : std::string(),
                           auth, true);
      },
      [done = std::move(done)](const Status& st) { done(st, nullptr); });
}

void TreeStore::SetText(Path path, std::string text, Auth auth, Done done) {
  bool asIs = false;
  std::string error;
  // The shortcut is open only when a whole row is written and no rule looks at its value.
  // Everything else, and text that CheckText does not pass as it is, is parsed and goes through
  // Set.
  if (path.size() == 2 && !rules_->ChecksValueAt(path)) {
    if (!CheckText(text, path.size(), &asIs, &error)) {
      done(Status::Error(Status::Code::kBadRequest, error), nullptr);
      return;
    }
  }
  if (!asIs) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
      done(Status::Error(Status::Code::kBadRequest, "bad body: not JSON"), nullptr);
      return;
    }
    Set(std::move(path), std::move(value), std::move(auth), std::move(done));
    return;
  }
  Transact(
      [this, path = std::move(path), auth = std::move(auth), text = std::move(text)](
          Storage& s) {
        // Any non-null stands in for the value: no rule here looks into it.
        return SetPrepared(s, path, Json(true), text, auth, true);
      },
      [done = std::move(done)](const Status& st) { done(st, nullptr); });
}

void TreeStore::Increment(Path path, Json delta, Auth auth, Done done) {
  // Shared by the two lambdas: the work stores the new value here and the callback hands it out
  // after the commit.
  auto result = std::make_shared<Json>();
  Transact(
      [this, path = std::move(path), delta = std::move(delta), auth = std::move(auth),
       result](Storage& s) {
        if (!delta.is_number() || (delta.is_number_float() && !std::isfinite(delta.get<double>()))) {
          return Status::Error(Status::Code::kBadRequest, "bad body: increment needs a number");
        }
        if (path.empty()) return Status::Error(Status::Code::kBadRequest, "bad path: the root");
        DataAccess data{[&](const Path& p) { return !ReadNode(s, p).is_null(); },
                        [&](const Path& p) { return CreatorOf(s, p); },
                        [&](const Path& p) { return ReadNode(s, p); }};
        if (!rules_->Allowed(Operation::kIncrement, path, auth, nullptr, delta, data)) {
          return Status::Error(Status::Code::kDenied, "permission denied");
        }
        // Locked, so servers sharing one PostgreSQL database also add up.
        Json current = ReadNode(s, path, true);
        // A missing value counts as 0, so an increment of 5 creates the value 5.
        if (current.is_null()) current = 0;
        if (!current.is_number()) {
          return Status::Error(Status::Code::kNotANumber, "the value at the path is not a number");
        }
        Json next;
        // Two integers are added exactly, and 9223372036854775807 plus 1 is refused rather than
        // wrapped. If either is a float the sum is a double: 5 plus 0.5 gives 5.5.
        if (current.is_number_integer() && delta.is_number_integer()) {
          std::int64_t a = current.get<std::int64_t>(), b = delta.get<std::int64_t>(), sum;
          if (__builtin_add_overflow(a, b, &sum)) {
            return Status::Error(Status::Code::kBadRequest, "increment overflows");
          }
          next = sum;
        } else {
          next = current.get<double>() + delta.get<double>();
        }
        WriteNode(s, path, next, auth.uid);
        *result = next;
        return Status{};
      },
      [done = std::move(done), result](const Status& st) {
        // result may hold a value from an attempt whose commit failed, so it is passed on only
        // with a good status.
        done(st, st.Ok() ? *result : Json());
      });
}

Status TreeStore::AdminSet(const Path& path, Json value) {
  return TransactSync([&](Storage& s) { return SetNow(s, path, value, Auth{}, false); });
}

Status TreeStore::Export(Json* tree) {
  return ReadWith([&](Storage& s) {
    *tree = ReadNode(s, Path{});
    // An empty tree is exported as {}, which Import accepts; it would refuse null.
    if (tree->is_null()) *tree = Json::object();
    return Status{};
  });
}

Status TreeStore::Import(Json tree) {
  // Null is refused here although SetPrepared would take it, as a deletion of the whole tree.
  if (!tree.is_object()) {
    return Status::Error(Status::Code::kBadRequest, "bad value: the root must be an object");
  }
  return TransactSync([&](Storage& s) { return SetNow(s, Path{}, tree, Auth{}, false); });
}

// fn may run twice, because the items of a failed batch are run again one by one. It must leave
// its captures usable and must not count on having run only once.
void TreeStore::Transact(Work fn, std::function<void(const Status&)> done) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(Item{std::move(fn), std::move(done)});
  }
  queueCv_.notify_one();
}

// Blocks until the writer has called back. Called on the writer thread, from a work function or a
// callback, it would wait for itself forever.
Status TreeStore::TransactSync(Work fn) {
  std::promise<Status> promise;
  auto future = promise.get_future();
  Transact(std::move(fn), [&promise](const Status& st) { promise.set_value(st); });
  return future.get();
}

// True means the transaction committed and results holds each item's own status. False means it
// failed as a whole and no callback has run, so the caller decides on a retry. An item that
// returns an error does not stop the others, whose writes are still committed.
bool TreeStore::RunBatch(std::vector<Item>& batch, std::vector<Status>& results) {
  results.assign(batch.size(), Status{});
  try {
    if (!writer_) writer_ = factory_->Open();
    if (cache_) cache_->WriterBusy(true);
    writer_->Begin();
    if (!cache_) {
      for (std::size_t i = 0; i < batch.size(); ++i) results[i] = batch[i].fn(*writer_);
      writer_->Commit();
      return true;
    }
    // Asked inside the transaction, before the work runs, so the cache is settled for foreign
    // commits before this batch's own changes are applied.
    cache_->Resync(writer_->OthersCommitted());
    RecordingStorage recording(*writer_);
    for (std::size_t i = 0; i < batch.size(); ++i) results[i] = batch[i].fn(recording);
    writer_->Commit();
    // Applied after the commit, or readers could be given values that a failed commit then takes
    // back.
    cache_->Apply(recording.Changes());
    return true;
  } catch (const std::exception& e) {
    spdlog::error("tree write failed: {}", e.what());
    // Whether a failed commit left anything behind is not known here.
    if (cache_) cache_->Invalidate();
    // A failing rollback is ignored, as the connection is discarded right after.
    try {
      if (writer_) writer_->Rollback();
    } catch (const std::exception&) {
    }
    // The connection may be broken; open a fresh one for the next attempt.
    writer_.reset();
    return false;
  }
}

// Runs in the constructor before the writer thread exists and afterwards only on that thread, so
// writer_ needs no lock.
void TreeStore::ResyncCache() {
  try {
    if (!writer_) writer_ = factory_->Open();
    // The write lock keeps everyone else from committing while the stamp is taken.
    writer_->Begin();
    cache_->Resync(writer_->OthersCommitted());
    // Nothing was written; the transaction served only to hold the lock.
    writer_->Rollback();
  } catch (const std::exception& e) {
    spdlog::error("tree cache resync failed: {}", e.what());
    cache_->Invalidate();
    try {
      if (writer_) writer_->Rollback();
    } catch (const std::exception&) {
    }
    writer_.reset();
  }
  cache_->WriterBusy(false);
}

void TreeStore::WriterMain() {
  pthread_setname_np(pthread_self(), "treedb-writer");  // for profilers and top -H
  std::vector<Item> batch;
  std::vector<Status> results;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      // The lock is held only while items are moved out, so callers can go on queueing during the
      // transaction.
      while (!queue_.empty() && batch.size() < maxBatch_) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    if (RunBatch(batch, results)) {
      for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(results[i]);
    } else if (batch.size() == 1) {
      // A batch of one has already had a transaction of its own, so it is not retried.
      batch[0].done(Status::Error(Status::Code::kInternal, "storage error"));
    } else {
      // One bad write must not fail the others: retry each in a transaction of its own.
      for (Item& item : batch) {
        std::vector<Item> one;
        one.push_back(std::move(item));
        std::vector<Status> r;
        if (RunBatch(one, r)) {
          one[0].done(r[0]);
        } else {
          one[0].done(Status::Error(Status::Code::kInternal, "storage error"));
        }
      }
    }
    batch.clear();
    // This writer's own commit changed the stamp: until it is taken again, reads bypass the
    // cache. A next batch waiting takes it as it begins.
    if (cache_) {
      bool more;
      {
        std::lock_guard<std::mutex> lock(queueMutex_);
        more = !queue_.empty();
      }
      // With more work waiting the resync is skipped, because RunBatch does the same at the start
      // of the next batch.
      if (!more) ResyncCache();
    }
  }
}

}  // namespace server::treedb
