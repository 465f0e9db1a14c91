/*
 * Turns the JSON text of a page's call into a registered handler with checked arguments, and
 * builds the script that carries events back. parse_call yields a command name and raw args,
 * refuse_unadmitted decides on the caller, and prepare_call looks the name up and has
 * read_arguments build the handler's object. A refusal at these steps comes back as text, and no
 * handler is run here. EventListeners keeps a set of ids per event, in the form that
 * dispatch_script takes.
 */
#include "shell/commands.h"

#include <fmt/format.h>

namespace shell {

namespace {

// Worded with its article, because the text is put straight after "expected " in a refusal.
std::string_view type_name(ParamType type) {
  switch (type) {
    case ParamType::String: return "a string";
    case ParamType::Boolean: return "a boolean";
    case ParamType::Number: return "a number";
    case ParamType::Integer: return "an integer";
    case ParamType::Object: return "an object";
    case ParamType::Array: return "an array";
    case ParamType::Any: return "a value";
  }
  return "a value";
}

bool has_type(const Json& v, ParamType type) {
  switch (type) {
    case ParamType::String: return v.is_string();
    case ParamType::Boolean: return v.is_boolean();
    case ParamType::Number: return v.is_number();
    case ParamType::Integer: return v.is_number_integer();
    case ParamType::Object: return v.is_object();
    case ParamType::Array: return v.is_array();
    // Any puts no limit on the type, but a null for a required parameter never gets this far:
    // read_arguments has already refused it as missing.
    case ParamType::Any: return true;
  }
  return false;
}

}  // namespace

Json command_error(std::string_view code) {
  Json e = Json::object();
  e["code"] = std::string(code);
  return e;
}

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    // An underscore is dropped and marks the next character for upper case, except at the start,
    // where it is kept: "_a" stays "_a", while "a__b" gives "aB".
    if (c == '_' && !out.empty()) {
      upper = true;
      continue;
    }
    // Only a to z change, so a digit after an underscore passes through and uses up the mark:
    // "a_1" gives "a1".
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out += c;
  }
  return out;
}

void CommandRegistry::register_command(std::string name, std::vector<Param> params,
                                       SyncCommand handler) {
  // The whole entry is replaced, so a name that was registered as async before keeps no old async
  // handler beside the new one.
  entries_[std::move(name)] = Entry{std::move(params), std::move(handler), {}};
}

void CommandRegistry::register_async_command(std::string name, std::vector<Param> params,
                                             AsyncCommand handler) {
  entries_[std::move(name)] = Entry{std::move(params), {}, std::move(handler)};
}

// The pointer refers into the registry's map, so it must not be used after the registry is gone.
const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::expected<Json, std::string> read_arguments(std::string_view command,
                                                const std::vector<Param>& params, const Json& args) {
  if (!args.is_object())
    return std::unexpected(fmt::format("invalid args for command `{}`: not an object", command));
  Json out = Json::object();
  // Walks the declared parameters, not the page's keys; that is how undeclared arguments drop out.
  for (const auto& p : params) {
    const std::string key = camel_case(p.name);
    const Json* v = base::json::find_member(args, key);
    // Null is handled before the type check, so a null for a required string is reported as
    // missing, not as mistyped.
    if (v == nullptr || v->is_null()) {
      if (!p.optional)
        return std::unexpected(fmt::format("command {} missing required key {}", command, key));
      out[p.name] = nullptr;
      continue;
    }
    if (!has_type(*v, p.type))
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected {}", key, command,
                                         type_name(p.type)));
    out[p.name] = *v;
  }
  return out;
}

std::expected<CallMessage, std::string> parse_call(std::string_view json) {
  // Measured before anything is read, so that a huge argument costs no parsing time.
  if (json.size() > kMaxCallBytes) return std::unexpected(std::string("command call too large"));
  auto message = base::json::parse_strict(json);
  if (!message) return std::unexpected(std::string("invalid command call"));
  const Json* cmd = base::json::find_member(*message, "cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::unexpected(std::string("invalid command call"));
  CallMessage call{cmd->get<std::string>(), Json::object()};
  // Only absent and null args become {}. Another value, such as [1,2], is passed on as it is and
  // is refused later by read_arguments.
  if (const Json* args = base::json::find_member(*message, "args"); args && !args->is_null())
    call.args = *args;
  return call;
}

std::optional<std::string> refuse_unadmitted(const Admission& admission, std::string_view command,
                                             const Caller& caller) {
  // An empty admission function admits nothing, so a bridge set up without one refuses every
  // command.
  if (admission && admission(command, caller)) return std::nullopt;
  return fmt::format("command {} not allowed", command);
}

// Does not ask for admission itself, so the caller must have done that first. The result borrows
// its entry from the registry, which has to outlive it.
std::expected<PreparedCall, std::string> prepare_call(const CommandRegistry& registry,
                                                      std::string_view command, const Json& args) {
  const CommandRegistry::Entry* entry = registry.find(command);
  if (entry == nullptr) return std::unexpected(fmt::format("command {} not found", command));
  auto read = read_arguments(command, entry->params, args);
  if (!read) return std::unexpected(std::move(read).error());
  return PreparedCall{entry, std::move(*read)};
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Compares plain ASCII ranges, so each byte of a UTF-8 letter such as "é" is refused, whatever
    // the locale.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventListeners::unlisten(const std::string& event, std::uint64_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  // Drops an event with its last id, so that events nobody listens to any more do not pile up in
  // the map.
  if (it->second.empty()) listeners_.erase(it);
}

std::vector<std::uint64_t> EventListeners::ids(std::string_view event) const {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::string dispatch_script(std::string_view event, const Json& payload,
                            const std::vector<std::uint64_t>& ids) {
  Json list = Json::array();
  for (auto id : ids) list.push_back(id);
  // JSON text is a JavaScript expression, so the three values go in as they are.
  return fmt::format("window.__SHELL__&&window.__SHELL__.__dispatch({},{},{});",
                     base::json::dump_compact(Json(std::string(event))),
                     base::json::dump_compact(payload), base::json::dump_compact(list));
}

}  // namespace shell
