/*
 * Connects the commands called by the web UI to their bodies and holds most of those bodies. A
 * call goes through a wrapper that looks up the shared Inner, runs the body on it and converts its
 * Answer into the registry's result. The lookup happens at each call, so commands can be
 * registered before the state exists. A body's refusal reaches the page as a {"code": ...} object,
 * whereas the wrappers' own refusals are plain JSON text. Bodies that may wait go through
 * blocking_command instead of sync_command.
 */
#include "app/commands.h"

#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/commands_suite.h"
#include "app/inner.h"
#include "app/open_address.h"
#include "app/recording.h"
#include "app/sign_in.h"
#include "base/rt/runtime.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "config/config.h"
#include "portal/account_api.h"
#include "shell/application.h"
#include "tray/texts.h"
#include "upload/queue.h"

namespace app {

using base::json::Json;

namespace {

// The refusal text of a call made before the shared state exists.
constexpr std::string_view kNoState = "the application state is not available yet";

// Only the error side changes form, from CommandError to its JSON object. A JSON null answer is
// still a success.
shell::CommandResult to_result(Answer answer) {
  if (!answer) return std::unexpected(answer.error().to_json());
  return std::move(*answer);
}

// The view points into the string held by `args`, so it must not outlive that object. A missing
// key and a value that is not text, JSON null included, both give nullopt.
std::optional<std::string_view> optional_text(const Json& args, std::string_view key) {
  const Json* v = base::json::find_member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

std::string_view text(const Json& args, std::string_view key) {
  return optional_text(args, key).value_or(std::string_view());
}

Answer null_answer() { return Json(nullptr); }

// A body without arguments run on the blocking pool, answered as an asynchronous command.
shell::AsyncCommand blocking_command(InnerLookup lookup, Answer (*body)(Inner&)) {
  return async_command(
      std::move(lookup), [body](std::shared_ptr<Inner> i, Json) -> boost::asio::awaitable<Answer> {
        // The task owns its own shared_ptr, so Inner stays alive until the body returns. `done`
        // has two layers: its error means the pool did not deliver an answer, while a refusal by
        // the command is an ordinary value inside it and is passed on below.
        auto done = co_await base::rt::spawn_blocking([i = std::move(i), body] { return body(*i); });
        // The bridge refuses a command whose body gave no answer.
        if (!done)
          throw std::runtime_error(fmt::format("corps bloquant : {}", base::rt::code(done.error())));
        co_return std::move(*done);
      });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration

shell::SyncCommand sync_command(InnerLookup lookup,
                                std::function<Answer(Inner&, const Json& args)> body) {
  return [lookup = std::move(lookup), body = std::move(body)](const Json& args) -> shell::CommandResult {
    // Holding the shared_ptr for the whole call keeps Inner alive while the body uses the plain
    // reference.
    std::shared_ptr<Inner> inner = lookup();
    if (!inner) return std::unexpected(Json(std::string(kNoState)));
    return to_result(body(*inner, args));
  };
}

shell::AsyncCommand async_command(
    InnerLookup lookup,
    std::function<boost::asio::awaitable<Answer>(std::shared_ptr<Inner>, Json args)> body) {
  // `args` is taken by value so that it lives in the coroutine frame across suspensions. `lookup`
  // and `body` are reached through the closure, so the registered function must outlive the
  // awaitable it returned.
  return [lookup = std::move(lookup),
          body = std::move(body)](Json args) -> boost::asio::awaitable<shell::CommandResult> {
    std::shared_ptr<Inner> inner = lookup();
    if (!inner) co_return std::unexpected(Json(std::string(kNoState)));
    co_return to_result(co_await body(std::move(inner), std::move(args)));
  };
}

void register_commands(shell::CommandRegistry& registry, InnerLookup inner) {
  using shell::Param;
  using shell::ParamType;

  registry.register_command("get_state", {},
                            sync_command(inner, [](Inner& i, const Json&) { return get_state(i); }));
  // These two may wait on the Secret Service (a sign-out deletes the token; a cancel waits
  // while a finishing sign-in stores one), so they run on the blocking pool, never on the
  // main thread.
  registry.register_async_command("cancel_sign_in", {}, blocking_command(inner, cancel_sign_in));
  registry.register_async_command("sign_out", {}, blocking_command(inner, sign_out));

  // The bridge checks that the argument is text; that the text is a UUID is checked here, with
  // the same kind of refusal, before the body runs.
  auto remove = sync_command(inner, [](Inner& i, const Json& args) {
    // The dereference relies on the wrapper below having parsed the same text successfully;
    // `remove` must not be registered without it.
    return delete_recording(i, *base::uuid::Uuid::parse(text(args, "client_upload_id")));
  });
  registry.register_command(
      "delete_recording", {Param{"client_upload_id", ParamType::String}},
      [remove = std::move(remove)](const Json& args) -> shell::CommandResult {
        // This runs before the state lookup, so a malformed id is refused with this text even when
        // there is no Inner yet.
        if (!base::uuid::Uuid::parse(text(args, "client_upload_id")))
          return std::unexpected(Json(std::string(
              "invalid args `clientUploadId` for command `delete_recording`: expected a UUID")));
        return remove(args);
      });

  registry.register_command("retry_uploads", {},
                            sync_command(inner, [](Inner& i, const Json&) { return retry_uploads(i); }));
  registry.register_command("open_lorvek", {Param{"path", ParamType::String, true}},
                            sync_command(inner, [](Inner& i, const Json& args) {
                              return open_lorvek(i, optional_text(args, "path"));
                            }));
  registry.register_command("open_account", {Param{"question", ParamType::String, true}},
                            sync_command(inner, [](Inner& i, const Json& args) {
                              return open_account(i, optional_text(args, "question"));
                            }));
  registry.register_command("open_privacy_settings", {Param{"pane", ParamType::String}},
                            sync_command(inner, [](Inner& i, const Json& args) {
                              return open_privacy_settings(i, text(args, "pane"));
                            }));
  registry.register_command("set_tray_locale", {Param{"locale", ParamType::String}},
                            sync_command(inner, [](Inner& i, const Json& args) {
                              return set_tray_locale(i, text(args, "locale"));
                            }));
}

void register_commands(shell::Application& app, RecorderParts recorder) {
  // `app` is captured by reference and must outlive the commands registered here.
  InnerLookup lookup = [&app] { return app.state<Inner>(); };
  register_commands(app.commands(), lookup);
  register_sign_in(app.commands(), lookup);
  register_recording(app.commands(), lookup, std::move(recorder));
  register_suite_action(app);
}

// ---------------------------------------------------------------------------------------------
// The bodies

Answer get_state(Inner& inner) { return to_json(inner.state_view()); }

Answer cancel_sign_in(Inner& inner) {
  inner.cancel_sign_in();
  return null_answer();
}

// A refusal from disconnect is passed on unchanged. On success the answer is the state after the
// sign-out, so the page need not ask for it separately.
Answer sign_out(Inner& inner) {
  if (auto out = inner.disconnect(suite::Force::No); !out)
    return std::unexpected(std::move(out).error());
  return to_json(inner.state_view());
}

Answer delete_recording(Inner& inner, const base::uuid::Uuid& id) {
  {
    // The braces release the lock on the active recording before the queue, the event and
    // state_view run.
    auto slot = inner.active.lock();
    if (slot->has_value() && (*slot)->client_upload_id == id)
      return refuse(CommandCode::RecordingInProgress);
  }
  // Both refusals return from here, so emit_uploads runs only after an actual deletion.
  switch (inner.queue.delete_failed(id)) {
    case upload::DeleteOutcome::NotDeletable: return refuse(CommandCode::NotDeletable);
    case upload::DeleteOutcome::StorageError: return refuse(CommandCode::Storage);
    case upload::DeleteOutcome::Deleted: break;
  }
  inner.emit_uploads();
  return to_json(inner.state_view());
}

Answer retry_uploads(Inner& inner) {
  // The flag is set before the wake-up: in the other order a waiter could wake, find it still
  // false and go back to waiting. Repeated requests before it is consumed leave just one flag set.
  // The answer does not wait for the uploads.
  inner.queue.retry_requested.store(true);
  inner.queue.notify.notify_one();
  return null_answer();
}

Answer open_lorvek(Inner& inner, std::optional<std::string_view> path) {
  std::string address;
  // No path opens the base address. An empty path is not the same thing: it still goes through
  // safe_lorvek_url and may be refused as invalid_path.
  if (!path) {
    address = inner.queue.base().href();
  } else {
    auto safe = upload::safe_lorvek_url(inner.queue.base(), *path);
    if (!safe) return refuse(CommandCode::InvalidPath);
    address = std::move(*safe);
  }
  auto openable = openable_address(address);
  // The desktop is asked only when openable_address gave a result; either failure is reported as
  // "browser".
  if (!openable || !inner.desktop->open_url(*openable)) return refuse(CommandCode::Browser);
  return null_answer();
}

Answer open_account(Inner& inner, std::optional<std::string_view> question) {
  auto openable = openable_address(account_url(question).href());
  if (!openable || !inner.desktop->open_url(*openable)) return refuse(CommandCode::Browser);
  return null_answer();
}

Answer open_privacy_settings(Inner& inner, std::string_view pane) {
  // Both accepted names open the same sound settings. Any other text, including the empty one that
  // stands for a missing argument, is refused before the desktop is asked.
  if (pane != "screen" && pane != "microphone") return refuse(CommandCode::InvalidPane);
  if (!inner.desktop->open_sound_settings()) return refuse(CommandCode::Browser);
  return null_answer();
}

Answer set_tray_locale(Inner& inner, std::string_view locale) {
  const auto index = tray::Locale::from_tag(locale).index();
  // The index is stored before the menu and the tray are updated, so code reading inner.locale
  // during the refresh already finds the new language.
  inner.locale.exchange(index);
  inner.desktop->set_menu_language(index);
  inner.desktop->refresh_tray();
  return null_answer();
}

// Builds the address without opening it, so it needs no Inner; an absent question is handed on as
// nullopt.
base::url::Url account_url(std::optional<std::string_view> question) {
  return portal::question_url(question);
}

}  // namespace app
