/*
 * Carries command calls from a page to the application and events back to the page. A script
 * message is parsed, checked for admission, then either handled here (listening, unlistening,
 * window dragging) or passed to a registered command. Synchronous commands run at once on the main
 * thread; asynchronous ones run as coroutines on the runtime and post their result back to the
 * main thread. A shared Reply travels with each call so that the page can be answered after the
 * message handler has returned. Events go the other way, as a script evaluated in the page for its
 * registered listener ids.
 */
#include "shell/bridge.h"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "base/log/log.h"
#include "base/rt/runtime.h"
#include "shell/application.h"
#include "shell/bridge_script.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"
#include "shell/web_view.h"
#include "shell/window.h"

namespace shell {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::shell::bridge");
  return log;
}

// These three are answered inside Bridge::handle after the admission check and never reach the
// command registry.
constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kDrag = "plugin:window|start_dragging";

using ReplyPtr = Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// One pending answer to a page. The reply and its script context belong to the main thread:
// whichever thread drops the last reference, they are released there.
class Reply {
 public:
  // Takes its own references, because an asynchronous command answers after the signal callback,
  // and the arguments it lent, are gone.
  Reply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
  ~Reply() {
    // The handles move into the closure, so the member destructors that run afterwards on this
    // thread have nothing left to release.
    auto release = [reply = std::move(reply_), context = std::move(context_)]() mutable {
      reply.reset();
      context.reset();
    };
    if (on_main_thread())
      release();
    else
      post_to_main(std::move(release));
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void ok(const base::json::Json& value) { send("ok", value); }
  void err(const base::json::Json& value) { send("err", value); }
  void refuse(const std::string& text) { send("err", base::json::Json(text)); }
  void answer(const CommandResult& r) {
    if (r)
      ok(*r);
    else
      err(r.error());
  }

 private:
  // The page's promise resolves with {ok: value} or {err: value}; the bridge script turns the
  // second into a rejection.
  void send(const char* key, const base::json::Json& value) {
    // The first answer wins and later ones are dropped. The flag needs no lock because answers are
    // sent only from the main thread: in Bridge::handle or in the task it posts.
    if (sent_) return;
    sent_ = true;
    // ok(nullptr) becomes {"ok":null} and refuse("x") becomes {"err":"x"}.
    base::json::Json envelope = base::json::Json::object();
    envelope[key] = value;
    std::string text = base::json::dump_compact(envelope);
    GObjectPtr<JSCValue> v{jsc_value_new_from_json(context_.get(), text.c_str())};
    // If the text cannot be made into a script value the page still gets an answer, null, instead
    // of a promise that stays pending.
    if (!v) v.reset(jsc_value_new_null(context_.get()));
    webkit_script_message_reply_return_value(reply_.get(), v.get());
  }

  ReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
  bool sent_ = false;
};

}  // namespace

std::string page_origin(std::string_view uri) {
  std::string text(uri);
  Handle<GUri, g_uri_unref> parsed{g_uri_parse(text.c_str(), G_URI_FLAGS_NON_DNS, nullptr)};
  if (!parsed) return "null";
  std::string origin = "null";
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  if (scheme != nullptr && host != nullptr && *host != '\0') {
    std::string s(scheme);
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    origin = s + "://" + host;
    int port = g_uri_get_port(parsed.get());
    if (port >= 0) origin += fmt::format(":{}", port);
  }
  return origin;
}

Bridge::Bridge(WebView& view, WebKitUserContentManager* manager)
    : view_(view), manager_(retain(manager)) {
  SHELL_ASSERT_MAIN_THREAD();
  std::string script(kBridgeScript);
  // Injected at document start, so the bridge exists before the page's own scripts run, and in the
  // top frame only, so embedded frames do not get the script.
  Handle<WebKitUserScript, webkit_user_script_unref> user_script{
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)};
  webkit_user_content_manager_add_script(manager_.get(), user_script.get());

  std::string name(kBridgeHandlerName);
  std::string signal = "script-message-with-reply-received::" + name;
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // signal's detail must be the same name that is registered below.
  handler_id_ = g_signal_connect(manager_.get(), signal.c_str(), G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), name.c_str(),
                                                                         nullptr);
}

Bridge::~Bridge() {
  SHELL_ASSERT_MAIN_THREAD();
  *alive_ = false;
  std::string name(kBridgeHandlerName);
  // The manager is reference-counted and may outlive the bridge. Without this its signal would
  // call on_message with a dangling `self`.
  g_signal_handler_disconnect(manager_.get(), handler_id_);
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), name.c_str());
}

int Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       void* self) {
  static_cast<Bridge*>(self)->handle(value, reply);
  return TRUE;  // answered (now or later)
}

// Each exit answers the page or hands the reply to a coroutine that will. The order matters:
// parsing, then admission, then the built-in commands, then the registry, so no command acts
// before it is admitted.
void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  SHELL_ASSERT_MAIN_THREAD();
  auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));

  // The message: {cmd: text, args: object}, as its JSON text (bounded before it is parsed).
  std::expected<CallMessage, std::string> call = std::unexpected(std::string("invalid command call"));
  // `call` starts out as an error, so a value that has no JSON text is refused with "invalid
  // command call".
  if (CharPtr json{jsc_value_to_json(value, 0)}) call = parse_call(json.get());
  if (!call) return reply->refuse(call.error());
  const std::string& command = call->command;
  const Json* args = &call->args;

  // Who calls: this web view's window, and the document it shows now.
  Application& app = view_.window().app();
  // Label and origin come from the shell's own state at the time of the call, not from the
  // message, so a page cannot state them itself.
  const Caller caller{view_.window().label(), page_origin(view_.uri())};
  if (auto refusal = refuse_unadmitted(app.admission(), command, caller)) {
    logger()->warn("commande refusée : {} ({}, {})", command, caller.window_label, caller.origin);
    return reply->refuse(*refusal);
  }

  if (command == kListen || command == kUnlisten) {
    static const std::vector<Param> listen_params = {{"event", ParamType::String},
                                                     {"handler", ParamType::Integer}};
    static const std::vector<Param> unlisten_params = {{"event", ParamType::String},
                                                       {"event_id", ParamType::Integer}};
    const bool listen = command == kListen;
    auto read = read_arguments(command, listen ? listen_params : unlisten_params, *args);
    if (!read) return reply->refuse(read.error());
    std::string event = (*read)["event"].get<std::string>();
    if (!valid_event_name(event))
      return reply->refuse(
          fmt::format("invalid args `event` for command `{}`: bad event name", command));
    auto& id_value = (*read)[listen ? "handler" : "event_id"];
    // Integer also has negative values: -1 must stop here, since converting it to an unsigned
    // 64-bit id would give 18446744073709551615.
    if (!id_value.is_number_unsigned())
      return reply->refuse(fmt::format("invalid args `{}` for command `{}`: expected an id",
                                       listen ? "handler" : "eventId", command));
    auto id = id_value.get<std::uint64_t>();
    if (listen)
      listeners_.listen(event, id);
    else
      listeners_.unlisten(event, id);
    return reply->ok(nullptr);
  }
  if (command == kDrag) {
    view_.window().start_dragging();
    return reply->ok(nullptr);
  }

  auto prepared = prepare_call(app.commands(), command, *args);
  if (!prepared) return reply->refuse(prepared.error());
  const CommandRegistry::Entry* entry = prepared->entry;

  if (entry->sync) {
    CommandResult result;
    // This runs beneath a GLib signal callback, C code that an exception must not unwind through.
    // The log gets the exception's text, the page only a general failure.
    try {
      result = entry->sync(prepared->args);
    } catch (const std::exception& e) {
      logger()->error("commande {} : {}", command, e.what());
      return reply->refuse(fmt::format("command {} failed", command));
    }
    return reply->answer(result);
  }

  base::rt::Runtime* runtime = app.runtime();
  // Without a runtime only asynchronous commands are refused; the synchronous ones above still
  // work.
  if (runtime == nullptr) return reply->refuse(fmt::format("command {} not available", command));
  // Everything is captured by value because handle returns before the coroutine ends. Neither
  // `this` nor the registry entry is captured, so the bridge may be destroyed while a command
  // runs.
  runtime->spawn([handler = entry->async, args = std::move(prepared->args), reply,
                  command]() mutable -> boost::asio::awaitable<void> {
    // Stays empty when the handler throws, which the posted task tells apart from a result that
    // holds the command's own error.
    std::optional<CommandResult> result;
    try {
      result = co_await handler(std::move(args));
    } catch (const std::exception& e) {
      logger()->error("commande {} : {}", command, e.what());
    }
    // Script values and the reply may be used only on the main thread, so just the finished result
    // crosses over.
    post_to_main([reply, result = std::move(result), command] {
      if (result)
        reply->answer(*result);
      else
        reply->refuse(fmt::format("command {} failed", command));
    });
  });
}

void Bridge::emit(std::string_view event, const base::json::Json& payload) {
  SHELL_ASSERT_MAIN_THREAD();
  auto ids = listeners_.ids(event);
  // Pages that listen to nothing cost no script evaluation. Otherwise one script serves all ids of
  // the event.
  if (ids.empty()) return;
  view_.evaluate(dispatch_script(event, payload, ids));
}

}  // namespace shell
