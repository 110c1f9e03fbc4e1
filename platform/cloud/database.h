// The client of the tree database. References name paths; reads and writes run on the
// client's own I/O thread and their completions are posted into the app's platform::Loop.
// Requests carry the signed-in user's access token from the AuthClient's session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/cloud/auth.h"
#include "platform/cloud/http_worker.h"
#include "platform/cloud/push_key.h"
#include "platform/loop.h"

namespace platform::cloud {

struct DbResult {
  bool Ok = false;
  int Status = 0;     // HTTP status, 0 when the service was not reached
  std::string Error;  // "permission-denied", "bad-request", ... when not Ok
};

struct DataSnapshot {
  bool Exists = false;
  nlohmann::json Value;  // null when it does not exist
  std::string GetRawJsonValue() const { return Value.dump(); }
};

class Database;

class DatabaseReference {
 public:
  // A reference to nothing: every call on it is dropped.
  DatabaseReference() : db_(std::make_shared<Database*>(nullptr)) {}
  // A child by one key or a path of keys ("users/uid/LastLoginAt").
  DatabaseReference Child(const std::string& path) const;
  // A child under a new push key.
  DatabaseReference Push() const;
  // The last key; empty for the root.
  std::string Key() const;
  const std::string& Path() const { return path_; }

  using ReadDone = std::function<void(const DbResult&, const DataSnapshot&)>;
  using WriteDone = std::function<void(const DbResult&)>;
  void GetValueAsync(ReadDone done) const;
  void SetValueAsync(const nlohmann::json& value, WriteDone done = nullptr) const;
  void SetRawJsonValueAsync(const std::string& json, WriteDone done = nullptr) const;
  void RemoveValueAsync(WriteDone done = nullptr) const;
  // Adds delta to the number at this path (absent counts as 0), atomically at the service.
  void IncrementAsync(double delta,
                      std::function<void(const DbResult&, const nlohmann::json&)> done) const;
  void IncrementAsync(std::int64_t delta,
                      std::function<void(const DbResult&, const nlohmann::json&)> done) const;

  // The value the service replaces with its time in milliseconds when it stores a write.
  static nlohmann::json ServerTimestamp() { return {{".sv", "timestamp"}}; }

 private:
  friend class Database;
  DatabaseReference(std::shared_ptr<Database*> db, std::string path)
      : db_(std::move(db)), path_(std::move(path)) {}
  void Write(const std::string& method, std::string body,
             std::function<void(const DbResult&, const nlohmann::json&)> done) const;
  std::shared_ptr<Database*> db_;
  std::string path_;
};

class Database {
 public:
  Database(Loop& loop, std::string baseUrl, std::shared_ptr<Session> session,
           HttpTimeouts timeouts = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  DatabaseReference RootReference();
  // Whether the service answers at all (its health check); done runs on the loop.
  void Ping(std::function<void(bool)> done);
  std::string MakePushKey() { return pushKeys_.Make(); }

 private:
  friend class DatabaseReference;
  void Send(const std::string& method, const std::string& path, std::string body,
            std::function<void(const DbResult&, const nlohmann::json&)> done);
  Loop& loop_;
  std::string baseUrl_;
  std::shared_ptr<Session> session_;
  // References keep this; it is cleared when the database goes, so late calls are dropped.
  std::shared_ptr<Database*> self_;
  PushKeyMaker pushKeys_;
  std::unique_ptr<HttpWorker> worker_;
};

}  // namespace platform::cloud
