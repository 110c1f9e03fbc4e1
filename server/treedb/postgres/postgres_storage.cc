#include "server/treedb/postgres/postgres_storage.h"

#include <libpq-fe.h>

#include <array>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace server::treedb {
namespace {

struct ResultHolder {
  PGresult* r;
  ~ResultHolder() { PQclear(r); }
};

class PostgresStorage final : public Storage {
 public:
  explicit PostgresStorage(const std::string& conninfo) {
    conn_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string message = PQerrorMessage(conn_);
      PQfinish(conn_);
      // The message never carries the password; conninfo is not repeated here for that reason.
      throw StorageError("cannot connect to PostgreSQL: " + message);
    }
    Exec("SET client_min_messages = warning");
    // Servers that start together on a new database would race to create the table, and
    // PostgreSQL lets all but one fail even with IF NOT EXISTS: one at a time.
    Exec("BEGIN");
    Exec("SELECT pg_advisory_xact_lock(hashtextextended('dorir29 tree schema', 0))");
    Exec(
        "CREATE TABLE IF NOT EXISTS tree (key TEXT COLLATE \"C\" PRIMARY KEY, owner TEXT NOT "
        "NULL, value TEXT NOT NULL)");
    Exec("COMMIT");
    Prepare("get", "SELECT owner, value FROM tree WHERE key = $1", 1);
    Prepare("getvalues", "SELECT key, value FROM tree WHERE key = ANY($1::text[])", 1);
    // A transaction lock on the key itself, so it also covers a row that does not exist yet:
    // servers sharing the database then serialise increments and create-once writes. It is a
    // statement of its own: the read after it must see what the lock holder committed.
    Prepare("lock", "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", 1);
    Prepare("range",
            "SELECT key, owner, value FROM tree WHERE key = $1 OR (key > $1 || '/' AND key < $1 "
            "|| '0') ORDER BY key",
            1);
    Prepare("all", "SELECT key, owner, value FROM tree ORDER BY key", 0);
    Prepare("put",
            "INSERT INTO tree (key, owner, value) VALUES ($1, $2, $3) ON CONFLICT (key) DO "
            "UPDATE SET value = excluded.value",
            3);
    Prepare("erase", "DELETE FROM tree WHERE key = $1", 1);
    Prepare("eraserange", "DELETE FROM tree WHERE key = $1 OR (key > $1 || '/' AND key < $1 || '0')",
            1);
    Prepare("eraseall", "DELETE FROM tree", 0);
  }
  ~PostgresStorage() override { PQfinish(conn_); }

  // A user record (about 2 KB) is just over the size where PostgreSQL starts compressing a
  // row, which cost its CPU on every write and read; up to a page it is now kept as it is.
  // Room left in each page lets an update of a row stay on its page (no index update).
  // Applies to rows written from now on.
  void TuneTable() { Exec("ALTER TABLE tree SET (toast_tuple_target = 8160, fillfactor = 80)"); }

  // BEGIN waits for the first statement. A batch of whole-record writes alone then reaches the
  // server as one statement outside any explicit transaction: atomic and, with
  // synchronous_commit on, durable when it returns, at one round trip instead of four.
  void Begin() override { beginPending_ = true; }
  void Commit() override {
    if (beginPending_) {
      Flush(true);
      beginPending_ = false;
      return;
    }
    Flush();
    Exec("COMMIT");
  }
  void Rollback() override {
    beginPending_ = false;
    pending_.clear();
    pendingIndex_.clear();
    parents_.clear();
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      PGresult* r = PQexec(conn_, "ROLLBACK");
      PQclear(r);
    }
  }
  std::optional<Row> Get(std::string_view key, bool forUpdate) override {
    Flush();
    Started();
    std::string k(key);
    if (forUpdate) ResultHolder{Run("lock", {k.c_str()})};
    ResultHolder h{Run("get", {k.c_str()})};
    if (PQntuples(h.r) == 0) return std::nullopt;
    return Row{k, PQgetvalue(h.r, 0, 0), PQgetvalue(h.r, 0, 1)};
  }
  std::vector<std::optional<std::string>> GetValues(const std::vector<std::string>& keys) override {
    Flush();
    Started();
    // A text[] literal: every element quoted, with '"' and '\\' escaped.
    std::string array = "{";
    std::unordered_map<std::string_view, std::size_t> where;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) array += ',';
      array += '"';
      for (char c : keys[i]) {
        if (c == '"' || c == '\\') array += '\\';
        array += c;
      }
      array += '"';
      where.emplace(keys[i], i);
    }
    array += '}';
    ResultHolder h{Run("getvalues", {array.c_str()})};
    std::vector<std::optional<std::string>> out(keys.size());
    int n = PQntuples(h.r);
    for (int r = 0; r < n; ++r) {
      auto it = where.find(PQgetvalue(h.r, r, 0));
      if (it == where.end()) continue;
      // The same key asked twice gets the value twice.
      for (std::size_t i = it->second; i < keys.size(); ++i) {
        if (keys[i] == it->first) out[i] = std::string(PQgetvalue(h.r, r, 1));
      }
    }
    return out;
  }
  std::vector<Row> Range(std::string_view prefix) override {
    Flush();
    Started();
    std::string p(prefix);
    ResultHolder h{prefix.empty() ? Run("all", {}) : Run("range", {p.c_str()})};
    std::vector<Row> rows;
    int n = PQntuples(h.r);
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
      rows.push_back(Row{PQgetvalue(h.r, i, 0), PQgetvalue(h.r, i, 1), PQgetvalue(h.r, i, 2)});
    }
    return rows;
  }
  void Put(std::string_view key, std::string_view owner, std::string_view value) override {
    Flush();
    Started();
    std::string k(key), o(owner), v(value);
    ResultHolder h{Run("put", {k.c_str(), o.c_str(), v.c_str()})};
  }
  // Whole-record writes are gathered and sent as one statement when anything else runs or
  // the transaction commits, so a batch of them costs two round trips, not one each.
  void PutBelow(std::string_view parent, std::string_view key, std::string_view owner,
                std::string_view value) override {
    parents_.emplace(parent);
    auto it = pendingIndex_.find(std::string(key));
    if (it != pendingIndex_.end()) {
      pending_[it->second].value = std::string(value);  // a later write of the same row wins
      return;
    }
    pendingIndex_.emplace(std::string(key), pending_.size());
    pending_.push_back(Row{std::string(key), std::string(owner), std::string(value)});
  }
  void Erase(std::string_view key) override {
    Flush();
    Started();
    std::string k(key);
    ResultHolder h{Run("erase", {k.c_str()})};
  }
  void EraseRange(std::string_view prefix) override {
    Flush();
    Started();
    std::string p(prefix);
    ResultHolder h{prefix.empty() ? Run("eraseall", {}) : Run("eraserange", {p.c_str()})};
  }

 private:
  void Exec(const char* sql) {
    ResultHolder h{PQexec(conn_, sql)};
    Check(h.r);
  }
  void Prepare(const char* name, const char* sql, int params) {
    ResultHolder h{PQprepare(conn_, name, sql, params, nullptr)};
    Check(h.r);
  }
  PGresult* Run(const char* name, std::initializer_list<const char*> params) {
    std::array<const char*, 4> values{};
    int n = 0;
    for (const char* p : params) values[n++] = p;
    PGresult* r = PQexecPrepared(conn_, name, n, values.data(), nullptr, nullptr, 0);
    try {
      Check(r);
    } catch (...) {
      PQclear(r);
      throw;
    }
    return r;
  }
  void Check(PGresult* r) {
    ExecStatusType s = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      throw StorageError(std::string("postgresql: ") + PQerrorMessage(conn_));
    }
  }

  // Sends BEGIN if the transaction has not reached the server yet.
  void Started() {
    if (!beginPending_) return;
    beginPending_ = false;
    Exec("BEGIN");
  }

  // Sends the gathered whole-record writes. alone: nothing else of the transaction has been
  // sent, so a single statement may stand for it.
  void Flush(bool alone = false) {
    if (pending_.empty()) return;
    std::vector<Row> rows = std::move(pending_);
    std::unordered_set<std::string> parents = std::move(parents_);
    pending_.clear();
    pendingIndex_.clear();
    parents_.clear();
    // At most 65535 parameters in one statement.
    constexpr std::size_t kRowsPerStatement = 10000;
    if (!alone || rows.size() > kRowsPerStatement) Started();
    std::vector<const char*> params;
    std::string sql;
    if (!parents.empty()) {
      // The first statement also erases the first-level scalars the rows replace.
      sql = "WITH gone AS (DELETE FROM tree WHERE key IN (";
      for (const std::string& p : parents) {
        params.push_back(p.c_str());
        sql += (params.size() > 1 ? ",$" : "$") + std::to_string(params.size());
      }
      sql += ")) ";
    }
    for (std::size_t start = 0; start < rows.size(); start += kRowsPerStatement) {
      if (start > 0) {
        params.clear();
        sql.clear();
      }
      sql += "INSERT INTO tree (key, owner, value) VALUES ";
      for (std::size_t i = start; i < rows.size() && i < start + kRowsPerStatement; ++i) {
        std::size_t n = params.size();
        sql += (i > start ? ",($" : "($") + std::to_string(n + 1) + ",$" + std::to_string(n + 2) +
               ",$" + std::to_string(n + 3) + ")";
        params.push_back(rows[i].key.c_str());
        params.push_back(rows[i].owner.c_str());
        params.push_back(rows[i].value.c_str());
      }
      sql += " ON CONFLICT (key) DO UPDATE SET value = excluded.value";
      ExecParams(sql, params);
    }
  }
  void ExecParams(const std::string& sql, const std::vector<const char*>& params) {
    ResultHolder h{PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                params.data(), nullptr, nullptr, 0)};
    Check(h.r);
  }

  PGconn* conn_ = nullptr;
  bool beginPending_ = false;
  std::vector<Row> pending_;
  std::unordered_map<std::string, std::size_t> pendingIndex_;
  std::unordered_set<std::string> parents_;
};

class PostgresFactory final : public StorageFactory {
 public:
  explicit PostgresFactory(std::string conninfo) : conninfo_(std::move(conninfo)) {
    PostgresStorage check(conninfo_);
    check.TuneTable();
  }
  std::unique_ptr<Storage> Open() override { return std::make_unique<PostgresStorage>(conninfo_); }
  std::string Kind() const override { return "postgresql"; }

 private:
  std::string conninfo_;
};

}  // namespace

std::unique_ptr<StorageFactory> MakePostgresFactory(const std::string& conninfo) {
  return std::make_unique<PostgresFactory>(conninfo);
}

}  // namespace server::treedb
