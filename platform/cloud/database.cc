#include "platform/cloud/database.h"

#include "platform/log.h"

namespace platform::cloud {

using nlohmann::json;

DatabaseReference DatabaseReference::Child(const std::string& path) const {
  return DatabaseReference(db_, path_.empty() ? path : path_ + "/" + path);
}

DatabaseReference DatabaseReference::Push() const {
  Database* db = *db_;
  // The database's own maker remembers its last key, which keeps keys of one millisecond in order.
  // Once the database is gone a fresh maker supplies the key, and writes through the resulting
  // reference are dropped.
  return Child(db ? db->MakePushKey() : PushKeyMaker().Make());
}

std::string DatabaseReference::Key() const {
  std::size_t slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

void DatabaseReference::GetValueAsync(ReadDone done) const {
  Database* db = *db_;
  // With the database gone the call ends here and done is never run, so a caller must not wait for
  // it.
  if (!db) return;
  db->Send("GET", path_, std::string(), [done = std::move(done)](const DbResult& r, const json& v) {
    DataSnapshot snapshot;
    // A failed read and a stored null both give Exists false; only the result's Ok tells them
    // apart.
    snapshot.Value = r.Ok ? v : json();
    snapshot.Exists = !snapshot.Value.is_null();
    if (done) done(r, snapshot);
  });
}

void DatabaseReference::Write(const std::string& method, std::string body,
                              std::function<void(const DbResult&, const json&)> done) const {
  Database* db = *db_;
  if (!db) return;
  db->Send(method, path_, std::move(body), std::move(done));
}

void DatabaseReference::SetValueAsync(const json& value, WriteDone done) const {
  Write("PUT", value.dump(), [done = std::move(done)](const DbResult& r, const json&) {
    if (done) done(r);
  });
}

void DatabaseReference::SetRawJsonValueAsync(const std::string& text, WriteDone done) const {
  Write("PUT", text, [done = std::move(done)](const DbResult& r, const json&) {
    if (done) done(r);
  });
}

void DatabaseReference::RemoveValueAsync(WriteDone done) const {
  Write("DELETE", std::string(), [done = std::move(done)](const DbResult& r, const json&) {
    if (done) done(r);
  });
}

void DatabaseReference::IncrementAsync(double delta,
                                       std::function<void(const DbResult&, const json&)> done) const {
  Write("POST", json{{"increment", delta}}.dump(),
        [done = std::move(done)](const DbResult& r, const json& v) {
          // The new number is taken from the answer's "value" member: {"value": 5} hands 5 to
          // done. A failure, or an answer that is not an object, hands over null.
          if (done) done(r, r.Ok && v.is_object() ? v.value("value", json()) : json());
        });
}

void DatabaseReference::IncrementAsync(std::int64_t delta,
                                       std::function<void(const DbResult&, const json&)> done) const {
  // An integer delta stays an integer in the JSON: 1 is sent as 1 here, but as 1.0 by the double
  // overload.
  Write("POST", json{{"increment", delta}}.dump(),
        [done = std::move(done)](const DbResult& r, const json& v) {
          if (done) done(r, r.Ok && v.is_object() ? v.value("value", json()) : json());
        });
}

Database::Database(Loop& loop, std::string baseUrl, std::shared_ptr<Session> session,
                   HttpTimeouts timeouts)
    : loop_(loop),
      baseUrl_(std::move(baseUrl)),
      session_(std::move(session)),
      self_(std::make_shared<Database*>(this)),
      worker_(std::make_unique<HttpWorker>(timeouts)) {}

Database::~Database() {
  *self_ = nullptr;
  // Joins the worker thread after it has run the jobs still queued. They use loop_, so they must
  // finish while this object's members exist.
  worker_.reset();
}

DatabaseReference Database::RootReference() { return DatabaseReference(self_, std::string()); }

void Database::Ping(std::function<void(bool)> done) {
  worker_->Run([this, url = baseUrl_ + "/healthz", done = std::move(done),
                self = self_](HttpWorker& worker) {
    HttpResult r = worker.Perform(HttpCall{"GET", url, std::string(), {}});
    const bool ok = r.status == 200;
    if (!ok) LogWarn("services do not answer: " + (r.status == 0 ? r.error : std::to_string(r.status)));
    loop_.Post([self, ok, done] {
      if (*self && done) done(ok);
    });
  });
}

void Database::Send(const std::string& method, const std::string& path, std::string body,
                    std::function<void(const DbResult&, const json&)> done) {
  std::string url = baseUrl_ + "/db";
  std::size_t start = 0;
  // Segments are escaped one at a time so that the slashes between them survive: "a/b c" adds
  // "/a/b%20c". The root's empty path adds nothing after "/db".
  while (!path.empty() && start <= path.size()) {
    std::size_t slash = path.find('/', start);
    url += "/" + EscapeSegment(path.substr(start, slash == std::string::npos ? std::string::npos
                                                                             : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  worker_->Run([this, method, url, body = std::move(body), done = std::move(done),
                self = self_, session = session_](HttpWorker& worker) {
    HttpCall call{method, url, body, {}};
    // AccessToken is given the worker, so it is called inside the job, on the one thread where
    // Perform may be used.
    std::string token = session ? session->AccessToken(worker) : std::string();
    if (!token.empty()) call.headers["Authorization"] = "Bearer " + token;
    HttpResult r = worker.Perform(call);
    DbResult result;
    result.Status = r.status;
    // With exceptions turned off, malformed text yields a discarded value instead of throwing on
    // the worker thread. An empty body is discarded too, so even status 200 then counts as a
    // failure.
    json value = json::parse(r.body, nullptr, false);
    if (r.status == 200 && !value.is_discarded()) {
      result.Ok = true;
    } else {
      result.Error = value.is_object() ? value.value("error", "") : std::string();
      if (result.Error.empty()) result.Error = r.status == 0 ? "unreachable" : "internal";
      value = json();
      LogWarn("database " + method + " failed: " + result.Error);
    }
    loop_.Post([self, result, value = std::move(value), done] {
      // Checked on the loop just before the callback, so a completion posted before the database
      // went is dropped as well.
      if (!*self) return;
      if (done) done(result, value);
    });
  });
}

}  // namespace platform::cloud
