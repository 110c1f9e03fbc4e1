// SQLite behind the tree store: records remembered in front of it against writers that bypass
// this server altogether (any other program with the database file open), and the WAL copied
// back into the database file while the server writes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/treedb/tree_store.h"

namespace server::treedb {
namespace {

// The fixture holds two independent routes to one database file: store_ is the server's own path,
// and raw_ is a plain SQLite connection standing in for another program. Changes through raw_
// never pass through the store, so only the database itself can reveal them.
class SqliteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/dorir29-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/tree.db";
    // The store opens first because it creates the table that raw_ later changes. Without a cache
    // the tests below would pass without proving anything, hence the check that follows.
    store_ = std::make_unique<TreeStore>(MakeStorageFactory(file_), TreeStore::Options{});
    ASSERT_NE(store_->Cache(), nullptr);
    ASSERT_EQ(sqlite3_open(file_.c_str(), &raw_), SQLITE_OK);
    // Lets raw_ wait up to ten seconds for the store's write lock instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(raw_, 10000);
  }
  void TearDown() override {
    // Both sides let go of the database before its directory is removed.
    sqlite3_close(raw_);
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Read(const std::string& uid) {
    std::promise<std::string> p;
    store_->ReadAsync(Path{"users", uid}, Auth{uid, "", uid},
                      [&p](const Status& st, std::string json) {
                        // A failure turns into the text "error", which equals no expected JSON, so
                        // the caller's comparison reports it.
                        p.set_value(st.Ok() ? std::move(json) : "error");
                      });
    return p.get_future().get();
  }
  void Write(const std::string& uid, const std::string& json) {
    std::promise<Status> p;
    store_->SetText(Path{"users", uid}, json, Auth{uid, "", uid},
                    [&p](const Status& st, const Json&) { p.set_value(st); });
    ASSERT_TRUE(p.get_future().get().Ok());
  }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  }

  std::string dir_;
  std::string file_;
  std::unique_ptr<TreeStore> store_;
  sqlite3* raw_ = nullptr;
};

TEST_F(SqliteStoreTest, CommitsOfAnotherProgramAreSeenAtOnce) {
  // The cases differ in how they commit: one statement, a delete that must read as "null", two
  // statements that each commit on their own, and one explicit transaction.
  const struct {
    const char* sql;
    const char* expect;
  } cases[] = {
      {"UPDATE tree SET value = '{\"Coins\":2}' WHERE key = 'users/alice'", R"({"Coins":2})"},
      {"DELETE FROM tree WHERE key = 'users/alice'", "null"},
      {"DELETE FROM tree WHERE key = 'users/alice'; INSERT INTO tree (key, owner, value) VALUES "
       "('users/alice', 'alice', '{\"Coins\":3}')",
       R"({"Coins":3})"},
      {"BEGIN; UPDATE tree SET value = '{\"Coins\":4}' WHERE key = 'users/alice'; COMMIT",
       R"({"Coins":4})"},
  };
  for (const auto& c : cases) {
    // Puts the row back to 1 in each round, also after the case that deleted it.
    Write("alice", R"({"Coins":1})");
    ASSERT_EQ(Read("alice"), R"({"Coins":1})");
    ASSERT_EQ(Read("alice"), R"({"Coins":1})");  // now remembered
    ASSERT_GT(store_->Cache()->Entries(), 0u);
    Exec(c.sql);
    // No write of this server comes between the foreign commit and this read, so the remembered 1
    // must be rejected on the strength of that commit alone.
    EXPECT_EQ(Read("alice"), c.expect) << c.sql;
    // Once this server writes again the cache is in use again, and still right.
    Write("bob", R"({"Coins":0})");
    EXPECT_EQ(Read("alice"), c.expect) << c.sql;
    EXPECT_EQ(Read("bob"), R"({"Coins":0})");
  }
}

TEST_F(SqliteStoreTest, AnUncommittedOrRolledBackChangeIsNeverServed) {
  Write("alice", R"({"Coins":1})");
  ASSERT_EQ(Read("alice"), R"({"Coins":1})");
  // The transaction stays open after Exec returns, so raw_ keeps the write lock while WAL readers
  // still see the last committed value, 1.
  Exec("BEGIN IMMEDIATE; UPDATE tree SET value = '{\"Coins\":5}' WHERE key = 'users/alice'");
  EXPECT_EQ(Read("alice"), R"({"Coins":1})");
  Exec("ROLLBACK");
  EXPECT_EQ(Read("alice"), R"({"Coins":1})");
  // A write of this server waits for the other program's lock and is then seen.
  Exec("BEGIN IMMEDIATE; UPDATE tree SET value = '{\"Coins\":6}' WHERE key = 'users/alice'");
  std::promise<Status> p;
  store_->SetText(Path{"users", "bob"}, R"({"Coins":7})", Auth{"bob", "", "bob"},
                  [&p](const Status& st, const Json&) { p.set_value(st); });
  auto future = p.get_future();
  // Still pending after 50 ms shows the write is blocked. The COMMIT below must come within the
  // storage connection's ten-second busy timeout, or the write would fail instead.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(Read("alice"), R"({"Coins":1})");
  Exec("COMMIT");
  EXPECT_TRUE(future.get().Ok());
  EXPECT_EQ(Read("alice"), R"({"Coins":6})");
  EXPECT_EQ(Read("bob"), R"({"Coins":7})");
}

TEST_F(SqliteStoreTest, TheWalIsCopiedBackWhileTheServerWrites) {
  // Nothing but a checkpoint moves pages into the database file while connections are open.
  constexpr int kRecords = 3000;
  const std::string pad(2000, 'p');
  std::vector<std::future<Status>> acks;
  for (int i = 0; i < kRecords; ++i) {
    auto p = std::make_shared<std::promise<Status>>();
    // The callback shares ownership of the promise because this iteration ends before the write is
    // acknowledged.
    acks.push_back(p->get_future());
    std::string uid = "user" + std::to_string(i);
    store_->SetText(Path{"users", uid}, R"({"Pad":")" + pad + R"("})", Auth{uid, "", uid},
                    [p](const Status& st, const Json&) { p->set_value(st); });
  }
  for (auto& a : acks) ASSERT_TRUE(a.get().Ok());
  // Half the padding, 3000 * 2000 / 2 = 3,000,000 bytes, leaves room for the last frames, which
  // may stay in the WAL when no later commit triggers a checkpoint.
  const auto minimum = static_cast<std::uintmax_t>(kRecords) * pad.size() / 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Checkpoints run on their own thread and may finish after the last acknowledgement, so the size
  // is polled.
  while (std::filesystem::file_size(file_) < minimum && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(std::filesystem::file_size(file_), minimum);
  EXPECT_EQ(Read("user2999"), R"({"Pad":")" + pad + R"("})");
}

}  // namespace
}  // namespace server::treedb
