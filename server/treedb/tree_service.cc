/*
 * Translates HTTP requests under /db into tree store calls and store results back into JSON
 * replies. Handle checks in a fixed order: path, access token, method, body size, then body
 * content; the first failure answers and stops. What passes goes to the store along with the
 * caller's identity, and the responder moves into the completion callback, so the reply is sent
 * when the store reports its result.
 */
#include "server/treedb/tree_service.h"

namespace server::treedb {
namespace {

http::Response JsonResponse(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

http::Response Error(int status, const char* kind, const std::string& message) {
  return JsonResponse(status, Json{{"error", kind}, {"message", message}}.dump());
}

}  // namespace

http::Response ErrorResponse(const Status& status) {
  using C = Status::Code;
  switch (status.code) {
    case C::kOk:
      return JsonResponse(200, "{}");
    case C::kBadRequest:
      return Error(400, "bad-request", status.message);
    case C::kUnauthenticated:
      return Error(401, "unauthenticated", status.message);
    case C::kDenied:
      return Error(403, "permission-denied", status.message);
    case C::kNotANumber:
      return Error(409, "not-a-number", status.message);
    case C::kInternal:
      break;
  }
  // Internal failures get a fixed text, so status.message, which may hold database details, does
  // not reach the client.
  return Error(500, "internal", "the database could not complete the request");
}

TreeService::TreeService(TreeStore& store, Verifier verify)
    : store_(store), verify_(std::move(verify)) {}

bool TreeService::Handles(std::string_view path) const {
  // The slash in the second test keeps out paths such as "/dbx".
  return path == "/db" || path.rfind("/db/", 0) == 0;
}

void TreeService::Handle(const http::Request& request, http::Responder respond) {
  // Relies on Handles having accepted the path, since substr throws when the path is shorter than
  // three characters. "/db/users/a" becomes "users/a", while "/db" and "/db/" both become empty.
  std::string_view rest = std::string_view(request.path).substr(3);
  if (!rest.empty()) rest.remove_prefix(1);
  Path path;
  std::string error;
  if (!ParsePath(rest, &path, &error)) {
    respond(Error(400, "bad-request", error));
    return;
  }
  Auth auth;
  std::string authorization = request.Header("authorization");
  // Without the header the request goes on with a default Auth. A header that is present but has
  // another scheme or a rejected token gets 401 and is not downgraded to that default.
  if (!authorization.empty()) {
    constexpr std::string_view kBearer = "Bearer ";
    std::optional<Auth> user;
    if (authorization.rfind(kBearer, 0) == 0) {
      user = verify_(std::string_view(authorization).substr(kBearer.size()));
    }
    if (!user) {
      respond(Error(401, "unauthenticated", "invalid or expired access token"));
      return;
    }
    auth = std::move(*user);
  }

  if (request.method == "GET") {
    store_.ReadAsync(std::move(path), std::move(auth),
                     [respond = std::move(respond)](const Status& st, std::string json) {
                       respond(st.Ok() ? JsonResponse(200, std::move(json)) : ErrorResponse(st));
                     });
    return;
  }
  if (request.method != "PUT" && request.method != "DELETE" && request.method != "POST") {
    respond(Error(405, "method-not-allowed", "use GET, PUT, DELETE or POST"));
    return;
  }
  if (request.body.size() > kMaxBodyBytes) {
    respond(Error(413, "bad-request", "body too large"));
    return;
  }
  // PUT passes the body on as text, so it branches off before the parsing below.
  if (request.method == "PUT") {
    store_.SetText(std::move(path), request.body, std::move(auth),
                   [respond = std::move(respond)](const Status& st, const Json&) {
                     respond(st.Ok() ? JsonResponse(200, "{\"ok\":true}") : ErrorResponse(st));
                   });
    return;
  }
  // Stays null for DELETE, which ignores any request body and reaches Set at the end with that
  // null.
  Json body;
  if (request.method != "DELETE") {
    // The false argument makes a syntax error yield a discarded value instead of an exception.
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
      respond(Error(400, "bad-request", "bad body: not JSON"));
      return;
    }
  }
  if (request.method == "POST") {
    // Exactly one key is accepted, so {"increment": 2, "x": 1} is refused. The type of the
    // increment is not checked here.
    if (!body.is_object() || body.size() != 1 || !body.contains("increment")) {
      respond(Error(400, "bad-request", "bad body: expected {\"increment\": number}"));
      return;
    }
    store_.Increment(std::move(path), body["increment"], std::move(auth),
                     [respond = std::move(respond)](const Status& st, const Json& value) {
                       respond(st.Ok() ? JsonResponse(200, Json{{"value", value}}.dump())
                                       : ErrorResponse(st));
                     });
    return;
  }
  store_.Set(std::move(path), std::move(body), std::move(auth),
             [respond = std::move(respond)](const Status& st, const Json&) {
               respond(st.Ok() ? JsonResponse(200, "{\"ok\":true}") : ErrorResponse(st));
             });
}

}  // namespace server::treedb
