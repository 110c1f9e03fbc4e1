// The tree database over HTTP (docs/database.md):
//   GET    /db/<path>   the value, or null
//   PUT    /db/<path>   body: JSON text; replaces the value (null deletes)
//   DELETE /db/<path>
//   POST   /db/<path>   body: {"increment": n}; answers {"value": new value}
// Requests carry "Authorization: Bearer <access token>"; without one they are nobody's.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "server/http/service.h"
#include "server/treedb/tree_store.h"

namespace server::treedb {

class TreeService final : public http::HttpService {
 public:
  // Returns the user of a valid access token, nullopt for an invalid or expired one.
  using Verifier = std::function<std::optional<Auth>(std::string_view token)>;
  TreeService(TreeStore& store, Verifier verify);

  bool Handles(std::string_view path) const override;
  void Handle(const http::Request& request, http::Responder respond) override;

 private:
  TreeStore& store_;
  Verifier verify_;
};

// The response for a failed status.
http::Response ErrorResponse(const Status& status);

}  // namespace server::treedb
