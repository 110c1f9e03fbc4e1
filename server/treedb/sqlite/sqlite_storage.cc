#include "server/treedb/sqlite/sqlite_storage.h"

#include <fcntl.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

// The library's mutexes, supplied by us. Every read transaction passes through the file-locking
// layer's process-wide mutex, whose holder is usually done within a microsecond or two (it makes a
// fcntl call); with readers on several threads the stock mutex put a waiter to sleep on about
// every other read. These spin briefly before they sleep.
struct sqlite3_mutex {
  pthread_mutex_t lock;
  bool isStatic = false;
};

namespace server::treedb {
namespace {

constexpr int kLastStaticMutex = SQLITE_MUTEX_STATIC_VFS3;
std::array<sqlite3_mutex, kLastStaticMutex + 1> staticMutexes;

void InitLock(pthread_mutex_t& lock, bool recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
  pthread_mutex_init(&lock, &attr);
  pthread_mutexattr_destroy(&attr);
}

int MutexInit() {
  for (int id = SQLITE_MUTEX_STATIC_MAIN; id <= kLastStaticMutex; ++id) {
    sqlite3_mutex& m = staticMutexes[static_cast<std::size_t>(id)];
    InitLock(m.lock, false);
    m.isStatic = true;
  }
  return SQLITE_OK;
}

int MutexEnd() { return SQLITE_OK; }

sqlite3_mutex* MutexAlloc(int id) {
  if (id == SQLITE_MUTEX_FAST || id == SQLITE_MUTEX_RECURSIVE) {
    auto* m = new (std::nothrow) sqlite3_mutex;
    if (m != nullptr) InitLock(m->lock, id == SQLITE_MUTEX_RECURSIVE);
    return m;
  }
  if (id < SQLITE_MUTEX_STATIC_MAIN || id > kLastStaticMutex) return nullptr;
  return &staticMutexes[static_cast<std::size_t>(id)];
}

void MutexFree(sqlite3_mutex* m) {
  if (m == nullptr || m->isStatic) return;
  pthread_mutex_destroy(&m->lock);
  delete m;
}

void MutexEnter(sqlite3_mutex* m) {
  for (int i = 0; i < 256; ++i) {
    if (pthread_mutex_trylock(&m->lock) == 0) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  pthread_mutex_lock(&m->lock);
}

int MutexTry(sqlite3_mutex* m) {
  return pthread_mutex_trylock(&m->lock) == 0 ? SQLITE_OK : SQLITE_BUSY;
}

void MutexLeave(sqlite3_mutex* m) { pthread_mutex_unlock(&m->lock); }

// Only debug builds of the library ask these; they cannot tell, so they say yes.
int MutexHeld(sqlite3_mutex*) { return 1; }
int MutexNotheld(sqlite3_mutex*) { return 1; }

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      throw StorageError(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string message = sqlite3_errmsg(db_);
    Reset();
    throw StorageError("sqlite: " + message);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement however the scope is left.
struct ResetGuard {
  Statement& s;
  ~ResetGuard() { s.Reset(); }
};

// Copies the WAL back into the database file on a thread of its own. Left to SQLite, the commit
// that crosses the threshold does that before it returns, so every write of that batch waited
// for the copy and the database file's fsync: the slowest writes were those.
class Checkpointer {
 public:
  explicit Checkpointer(std::string file) : file_(std::move(file)) {
    thread_ = std::thread([this] { Main(); });
  }
  ~Checkpointer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Installed on a connection in place of SQLite's own checkpoint after commits.
  static int WalHook(void* self, sqlite3*, const char*, int frames) {
    if (frames >= kFrames) static_cast<Checkpointer*>(self)->Request();
    return SQLITE_OK;
  }

 private:
  static constexpr int kFrames = 1000;  // SQLite's own default threshold

  void Request() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (requested_) return;
      requested_ = true;
    }
    cv_.notify_one();
  }
  void Main() {
    pthread_setname_np(pthread_self(), "treedb-ckpt");
    sqlite3* db = nullptr;
    bool walKnown = false;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || requested_; });
        if (stopping_) break;
        requested_ = false;
      }
      if (db == nullptr &&
          sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK) {
        spdlog::error("checkpoint: cannot open {}", file_);
        sqlite3_close(db);
        db = nullptr;
        continue;
      }
      if (!walKnown) {
        // A new connection learns the file is in WAL mode only once it reads it.
        sqlite3_busy_timeout(db, 10000);
        walKnown = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
      }
      // Passive: copies what no reader still needs, never waits for readers or the writer.
      int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        spdlog::error("checkpoint: {}", sqlite3_errmsg(db));
      }
    }
    sqlite3_close(db);
  }

  const std::string file_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(const std::string& file, std::shared_ptr<Checkpointer> checkpointer = {})
      : checkpointer_(std::move(checkpointer)) {
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StorageError("cannot open " + file + ": " + message);
    }
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    if (checkpointer_) sqlite3_wal_hook(db_, &Checkpointer::WalHook, checkpointer_.get());
    Exec(
        "CREATE TABLE IF NOT EXISTS tree (key TEXT PRIMARY KEY, owner TEXT NOT NULL, "
        "value TEXT NOT NULL) WITHOUT ROWID");
    begin_ = std::make_unique<Statement>(db_, "BEGIN IMMEDIATE");
    commit_ = std::make_unique<Statement>(db_, "COMMIT");
    rollback_ = std::make_unique<Statement>(db_, "ROLLBACK");
    get_ = std::make_unique<Statement>(db_, "SELECT owner, value FROM tree WHERE key = ?1");
    range_ = std::make_unique<Statement>(
        db_,
        "SELECT key, owner, value FROM tree WHERE key = ?1 OR (key > ?1 || '/' AND key < ?1 || "
        "'0') ORDER BY key");
    all_ = std::make_unique<Statement>(db_, "SELECT key, owner, value FROM tree ORDER BY key");
    put_ = std::make_unique<Statement>(
        db_,
        "INSERT INTO tree (key, owner, value) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    erase_ = std::make_unique<Statement>(db_, "DELETE FROM tree WHERE key = ?1");
    eraseRange_ = std::make_unique<Statement>(
        db_, "DELETE FROM tree WHERE key = ?1 OR (key > ?1 || '/' AND key < ?1 || '0')");
    eraseAll_ = std::make_unique<Statement>(db_, "DELETE FROM tree");
    dataVersion_ = std::make_unique<Statement>(db_, "PRAGMA data_version");
  }
  ~SqliteStorage() override {
    begin_.reset();
    commit_.reset();
    rollback_.reset();
    get_.reset();
    range_.reset();
    all_.reset();
    put_.reset();
    erase_.reset();
    eraseRange_.reset();
    eraseAll_.reset();
    dataVersion_.reset();
    sqlite3_close(db_);
  }

  void Begin() override { Run(*begin_); }
  void Commit() override { Run(*commit_); }
  void Rollback() override {
    if (!sqlite3_get_autocommit(db_)) Run(*rollback_);
  }
  std::optional<Row> Get(std::string_view key, bool) override {
    ResetGuard g{*get_};
    get_->Bind(1, key);
    if (!get_->Step()) return std::nullopt;
    return Row{std::string(key), get_->Text(0), get_->Text(1)};
  }
  std::vector<Row> Range(std::string_view prefix) override {
    Statement& s = prefix.empty() ? *all_ : *range_;
    ResetGuard g{s};
    if (!prefix.empty()) s.Bind(1, prefix);
    std::vector<Row> rows;
    while (s.Step()) rows.push_back(Row{s.Text(0), s.Text(1), s.Text(2)});
    return rows;
  }
  void Put(std::string_view key, std::string_view owner, std::string_view value) override {
    ResetGuard g{*put_};
    put_->Bind(1, key).Bind(2, owner).Bind(3, value);
    put_->Step();
  }
  void Erase(std::string_view key) override {
    ResetGuard g{*erase_};
    erase_->Bind(1, key);
    erase_->Step();
  }
  void EraseRange(std::string_view prefix) override {
    Statement& s = prefix.empty() ? *eraseAll_ : *eraseRange_;
    ResetGuard g{s};
    if (!prefix.empty()) s.Bind(1, prefix);
    s.Step();
  }
  // data_version changes when another connection commits; this connection's own commits leave
  // it as it is.
  bool OthersCommitted() override {
    ResetGuard g{*dataVersion_};
    if (!dataVersion_->Step()) throw StorageError("sqlite: no data_version");
    std::int64_t version = dataVersion_->Int(0);
    bool changed = version != lastDataVersion_;
    lastDataVersion_ = version;
    return changed;
  }

 private:
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string message = err ? err : "unknown error";
      sqlite3_free(err);
      throw StorageError(std::string("sqlite: ") + message);
    }
  }
  void Run(Statement& s) {
    ResetGuard g{s};
    s.Step();
  }

  std::shared_ptr<Checkpointer> checkpointer_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Statement> begin_, commit_, rollback_, get_, range_, all_, put_, erase_,
      eraseRange_, eraseAll_, dataVersion_;
  std::int64_t lastDataVersion_ = -1;
};

// The WAL index (the "-shm" file next to the database) starts with a 48-byte header that every
// commit rewrites before it releases the write lock, from any process: its frame count, salts
// and checksum change. Reading it is a memory read, no transaction and no system call. The
// mapping is kept valid by a connection of our own that stays open (only the first connection
// to open a database may truncate the file).
class WalIndexWatch {
 public:
  explicit WalIndexWatch(const std::string& file) {
    keepOpen_ = std::make_unique<SqliteStorage>(file);
    keepOpen_->Get(".meta/initialized", false);  // opens the WAL and its index
    int fd = ::open((file + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kHeaderBytes)) {
      void* p = ::mmap(nullptr, kMapBytes, PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) header_ = static_cast<const std::uint32_t*>(p);
    }
    ::close(fd);
  }
  ~WalIndexWatch() {
    if (header_ != nullptr) ::munmap(const_cast<std::uint32_t*>(header_), kMapBytes);
  }
  WalIndexWatch(const WalIndexWatch&) = delete;
  WalIndexWatch& operator=(const WalIndexWatch&) = delete;

  bool Read(CommitStamp* out) const {
    if (header_ == nullptr) return false;
    for (std::size_t i = 0; i < out->words.size(); ++i) {
      out->words[i] = __atomic_load_n(header_ + i, __ATOMIC_ACQUIRE);
    }
    return true;
  }

 private:
  static constexpr std::size_t kHeaderBytes = 48;
  static constexpr std::size_t kMapBytes = 4096;
  std::unique_ptr<SqliteStorage> keepOpen_;
  const std::uint32_t* header_ = nullptr;
};
static_assert(sizeof(CommitStamp::words) == 48);

// By default SQLite keeps memory statistics under one process-wide mutex, which readers on
// several threads would queue on. Must run before the library initialises.
void ConfigureLibrary() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    static const sqlite3_mutex_methods kMutexes = {MutexInit,  MutexEnd,   MutexAlloc,
                                                   MutexFree,  MutexEnter, MutexTry,
                                                   MutexLeave, MutexHeld,  MutexNotheld};
    sqlite3_config(SQLITE_CONFIG_MUTEX, &kMutexes);
    return true;
  }();
  (void)configured;
}

class SqliteFactory final : public StorageFactory {
 public:
  explicit SqliteFactory(std::string file) : file_(std::move(file)) {
    ConfigureLibrary();
    std::filesystem::path parent = std::filesystem::path(file_).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    { SqliteStorage check(file_); }  // creates the schema once, fails early on a bad file
    watch_ = std::make_unique<WalIndexWatch>(file_);
    CommitStamp probe;
    if (!watch_->Read(&probe)) spdlog::warn("{}: no WAL index to watch; no record cache", file_);
    checkpointer_ = std::make_shared<Checkpointer>(file_);
  }
  std::unique_ptr<Storage> Open() override {
    return std::make_unique<SqliteStorage>(file_, checkpointer_);
  }
  std::string Kind() const override { return "sqlite"; }
  // In WAL mode a reader works on its own snapshot and never takes the write lock.
  bool ReadsNeverWait() const override { return true; }
  bool ReadCommitStamp(CommitStamp* out) const override { return watch_->Read(out); }

 private:
  std::string file_;
  std::unique_ptr<WalIndexWatch> watch_;
  std::shared_ptr<Checkpointer> checkpointer_;
};

}  // namespace

std::unique_ptr<StorageFactory> MakeSqliteFactory(const std::string& file) {
  return std::make_unique<SqliteFactory>(file);
}

}  // namespace server::treedb
