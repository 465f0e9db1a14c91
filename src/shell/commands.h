// The commands that pages may call through the bridge: how a command is registered, how a call
// is admitted and its arguments checked before its handler runs, and the events that pages
// listen to.
//
//   registry.register_command("delete_recording", {{"client_upload_id", ParamType::String}},
//       [](const Json& args) -> CommandResult { ... args["client_upload_id"] ... });
//   registry.register_async_command("sign_in", {}, [](Json) -> awaitable<CommandResult> { ... });
//
// Pages send arguments with camelCase keys ("clientUploadId"); handlers receive an object with
// exactly their declared parameters under their snake_case names, null for an optional one that
// was missing or null. Arguments that were not declared are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/json.h"

namespace shell {

using Json = base::json::Json;

// A command's answer: its value, or its error object ({"code": "not_signed_in"}).
using CommandResult = std::expected<Json, Json>;

// The error object {"code": code}.
Json command_error(std::string_view code);

enum class ParamType { String, Boolean, Number, Integer, Object, Array, Any };

struct Param {
  std::string name;  // snake_case, as the handler sees it
  ParamType type;
  bool optional = false;  // a missing or null value is allowed and given as null
};

// Runs on the main thread, inside the call.
using SyncCommand = std::function<CommandResult(const Json& args)>;
// Runs as a task on the runtime; its answer goes back to the page on the main thread.
using AsyncCommand = std::function<boost::asio::awaitable<CommandResult>(Json args)>;

// Who calls: the label of the calling web view's window and the origin of its page
// ("morvelin://localhost", "https://example.com", "null").
struct Caller {
  std::string window_label;
  std::string origin;
};

// Decides whether `caller` may call `command` at all.
using Admission = std::function<bool(std::string_view command, const Caller& caller)>;

// camelCase form of a snake_case name: "client_upload_id" -> "clientUploadId".
std::string camel_case(std::string_view snake);

class CommandRegistry {
 public:
  // A second registration of a name replaces the first.
  void register_command(std::string name, std::vector<Param> params, SyncCommand handler);
  void register_async_command(std::string name, std::vector<Param> params, AsyncCommand handler);

  struct Entry {
    std::vector<Param> params;
    SyncCommand sync;  // exactly one of the two is set
    AsyncCommand async;
  };
  const Entry* find(std::string_view name) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// The handler's arguments from the page's `args`, or the bridge's refusal text for a missing or
// mistyped one (or for `args` that is not an object).
std::expected<Json, std::string> read_arguments(std::string_view command,
                                                const std::vector<Param>& params, const Json& args);

// The largest call a page may send: the JSON text of its message, in bytes. A longer one is
// refused before it is parsed.
inline constexpr std::size_t kMaxCallBytes = std::size_t{1} << 20;

// One call as a page sends it: {cmd: text, args: object}; absent or null args read as {}.
struct CallMessage {
  std::string command;
  Json args;
};

// The call in `json` (the message's JSON text), or the bridge's refusal text.
std::expected<CallMessage, std::string> parse_call(std::string_view json);

// The bridge's refusal text when `admission` does not admit `command` for `caller`.
std::optional<std::string> refuse_unadmitted(const Admission& admission, std::string_view command,
                                             const Caller& caller);

// A registered command with the arguments its handler receives.
struct PreparedCall {
  const CommandRegistry::Entry* entry;
  Json args;
};

// What the bridge does with an admitted call to a command of `registry` before its handler
// runs: finds the command and reads its arguments; otherwise the bridge's refusal text.
std::expected<PreparedCall, std::string> prepare_call(const CommandRegistry& registry,
                                                      std::string_view command, const Json& args);

// Event names: letters, digits and "-", "/", ":", "_", at least one character.
bool valid_event_name(std::string_view name);

// The events that the page of one web view listens to, by listener id. Cleared when the page
// goes away (a new page starts with no listeners).
class EventListeners {
 public:
  void listen(const std::string& event, std::uint64_t id) { listeners_[event].insert(id); }
  void unlisten(const std::string& event, std::uint64_t id);
  void clear() { listeners_.clear(); }
  // The ids listening to `event`, in increasing order; empty when none.
  std::vector<std::uint64_t> ids(std::string_view event) const;

 private:
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

// The script that delivers `payload` as `event` to the listeners `ids` of a page.
std::string dispatch_script(std::string_view event, const Json& payload,
                            const std::vector<std::uint64_t>& ids);

}  // namespace shell
