// Paths and values of the tree database: key rules, the server-timestamp placeholder and the
// normal form in which values are stored (no nulls, no empty objects or arrays).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace server::treedb {

using Json = nlohmann::json;
using Path = std::vector<std::string>;

inline constexpr std::size_t kMaxKeyBytes = 256;
inline constexpr std::size_t kMaxDepth = 32;
// Largest JSON body a single write may carry.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// A key is non-empty UTF-8 text of at most kMaxKeyBytes without . # $ [ ] / or control
// characters.
bool ValidKey(std::string_view key, std::string* error);
bool ValidUtf8(std::string_view text);

// Splits "a/b/c" into its keys. The empty text is the root. Fails on an empty segment, a bad
// key or too deep a path.
bool ParsePath(std::string_view text, Path* path, std::string* error);
std::string JoinPath(const Path& path, std::size_t count = SIZE_MAX);

// {".sv": "timestamp"} anywhere in a written value becomes the server's time in ms.
bool IsServerTimestamp(const Json& value);

// {".sv": {"increment": n}} in a written value stands for the number stored at its place plus
// n (just n where no number is stored), filled in by the writer inside the write's
// transaction: a whole-record write so leaves a counter that others raise to their raises.
bool IsServerIncrement(const Json& value, Json* delta = nullptr);

// Checks the keys and the depth of a value that is to be written `depth` levels below the root,
// replaces server timestamps with nowMs and drops nulls and empty containers. False with an
// error when a key is bad or the value is too deep; the value may be half-changed then.
// Server increments (not inside arrays) are left in place for ResolveIncrements and noted in
// *increments; without that pointer they are refused.
bool PrepareValue(Json& value, std::size_t depth, std::int64_t nowMs, std::string* error,
                  bool* increments = nullptr);

// Replaces every server increment in a prepared value by `stored(place) + n`, where place is
// the placeholder's path relative to the value and stored() gives the value stored there now.
// False with an error when a sum overflows.
bool ResolveIncrements(Json& value, const std::function<Json(const Path&)>& stored,
                       std::string* error);

// Checks JSON text to be written `depth` levels below the root without building it. Returns
// true with *asIs when the text can be stored unchanged: valid, keys and depth fine, an object
// or array, and nothing to replace or drop (no null, empty container or server timestamp).
// *asIs false means the value must be built and prepared. False with an error for text that no
// preparation can save (bad JSON, bad key, too deep).
bool CheckText(const std::string& text, std::size_t depth, bool* asIs, std::string* error);

// Drops nulls and empty containers below value (and value itself becomes null if empty).
void Prune(Json& value);

}  // namespace server::treedb
