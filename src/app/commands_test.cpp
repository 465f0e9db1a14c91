/*
 * Exercises the web UI command bodies against an `Inner` that `InnerFixture` builds over a fake
 * desktop and a fake secret store. Argument refusals and the wrapping of failures go through
 * `Bridge`, which fills a real command registry; the remaining tests mostly call the bodies
 * directly and compare codes through `code_of`. State that creation has to find, such as a stored
 * token or a failed journal on disk, is put in place before `f.make()`. Afterwards the tests read
 * what the fakes recorded, so a refused command is also checked for having no side effect.
 */
#include "app/commands.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/inner.h"
#include "app/testing.h"
#include "config/config.h"
#include "shell/commands.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using base::json::Json;
using testing::InnerFixture;

// Folds success into "<ok>" because `error()` may not be read on an answer that holds a value; an
// unexpected success then shows up as a plain text mismatch.
std::string code_of(const Answer& a) {
  return a ? std::string("<ok>") : std::string(a.error().wire_text());
}

// A call from the local page of the window `main` as the shell's bridge takes it: the
// configuration's admission rule, then the shell's lookup and reading of the arguments, then
// the handler.
struct Bridge {
  explicit Bridge(std::shared_ptr<Inner> inner) {
    // The lambda keeps its own `shared_ptr`, so the lookup never gives null here and `Inner` lives
    // as long as the registry.
    register_commands(registry, [inner] { return inner; });
  }
  // The handler's result, or the shell's own refusal text as the error.
  std::expected<shell::CommandResult, std::string> call(std::string_view name, const Json& args) {
    const shell::Caller caller{std::string(kMainLabel), std::string(config::LOCAL_ORIGIN)};
    const shell::Admission admission = [](std::string_view command, const shell::Caller& c) {
      return config::admits(command, c.window_label, c.origin);
    };
    if (auto refusal = shell::refuse_unadmitted(admission, name, caller))
      return std::unexpected(*refusal);
    auto prepared = shell::prepare_call(registry, name, args);
    if (!prepared) return std::unexpected(prepared.error());
    // Takes the synchronous handler only. cancel_sign_in and sign_out are registered as
    // asynchronous, so their tests call the bodies directly.
    return prepared->entry->sync(prepared->args);
  }
  shell::CommandRegistry registry;
};

// Leaves a finished recording with a permanent failure on disk. Call it before `f.make()`: the
// upload queue is restored from the recordings folder at creation, which is also why the changed
// record must be saved.
journal::Journal failed_journal(const fs::path& root) {
  auto now = base::time::now_utc();
  auto j = journal::Journal::create_for_org(root, "Ancienne", now, {now, "remote_informed"}, {}, {});
  EXPECT_TRUE(j.has_value());
  j->record.capture_finished = true;
  j->record.outcome = journal::Outcome::failed("quota_reached");
  EXPECT_TRUE(j->save().has_value());
  return std::move(*j);
}

TEST(Commands, the_bridge_refuses_missing_and_mistyped_arguments_before_a_body_runs) {
  InnerFixture f;
  Bridge bridge(f.make());
  const std::pair<std::string_view, Json> refused[] = {
      {"delete_recording", Json::object()},
      {"delete_recording", Json{{"clientUploadId", 7}}},
      {"delete_recording", Json{{"clientUploadId", "not-a-uuid"}}},
      {"delete_recording", Json{{"client_upload_id", "67e55044-10b1-426f-9247-bb680e5fe0c8"}}},
      {"set_tray_locale", Json{{"locale", 1}}},
      {"open_privacy_settings", Json::object()},
      {"open_lorvek", Json{{"path", false}}},
  };
  for (const auto& [name, args] : refused) {
    auto r = bridge.call(name, args);
    // A refusal may come from reading the arguments (outer error) or from the handler (inner error
    // holding a JSON string). A {"code": …} object is not a string, so a failure coming from a
    // body would not pass.
    bool text_refusal = !r || (!r->has_value() && r->error().is_string());
    EXPECT_TRUE(text_refusal) << name << " " << args.dump();
  }
  // A name outside the fifteen gets the shell's own refusal, not a {"code"} object.
  auto unknown = bridge.call("no_such_command", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "command no_such_command not allowed");
  EXPECT_TRUE(f.desktop->opened().empty());
  EXPECT_EQ(f.desktop->sound_settings_opened, 0);

  // Optional arguments may be missing or null; a failure of a body is the {"code"} object.
  auto opened = bridge.call("open_lorvek", Json{{"path", nullptr}});
  // The outer value means that the bridge took the call, the inner one that the body succeeded;
  // both must hold before the double dereference.
  ASSERT_TRUE(opened && opened->has_value());
  EXPECT_TRUE((*opened)->is_null());
  auto pane = bridge.call("open_privacy_settings", Json{{"pane", "Screen"}});
  ASSERT_TRUE(pane && !pane->has_value());
  EXPECT_EQ(base::json::dump_compact(pane->error()), R"({"code":"invalid_pane"})");
}

TEST(Commands, get_state_answers_the_state_document) {
  InnerFixture f;
  Bridge bridge(f.make());
  auto r = bridge.call("get_state", Json::object());
  ASSERT_TRUE(r && r->has_value());
  // "lorvek_url" sorts before "signed_in", so this holds only while the document keeps its keys in
  // insertion order.
  EXPECT_EQ((*r)->begin().key(), "signed_in");
  EXPECT_EQ((**r)["lorvek_url"], "https://lorvek.test/");
}

TEST(Commands, cancel_sign_in_fires_the_waiting_sign_in_or_does_nothing) {
  InnerFixture f;
  auto inner = f.make();
  EXPECT_TRUE(cancel_sign_in(*inner)->is_null());

  auto [tx, rx] = base::rt::oneshot<std::monostate>();
  inner->sign_in_cancel.lock()->emplace(std::move(tx));
  EXPECT_TRUE(cancel_sign_in(*inner)->is_null());
  EXPECT_TRUE(rx.try_receive().has_value());
  // The sender is moved out of the slot when fired, so a second cancel finds nothing to signal.
  EXPECT_FALSE(inner->sign_in_cancel.lock()->has_value());
  EXPECT_TRUE(f.desktop->events().empty());
}

TEST(Commands, sign_out_answers_the_state_or_the_failure_code) {
  InnerFixture f;
  f.store->put("tok");
  auto inner = f.make();

  // A running stop counts as busy, and the command signs out without force, so it is refused
  // before anything changes or is sent.
  inner->stopping = true;
  EXPECT_EQ(code_of(sign_out(*inner)), "recording_in_progress");
  EXPECT_TRUE(f.desktop->events().empty());
  inner->stopping = false;

  f.store->fail_remove = true;
  EXPECT_EQ(code_of(sign_out(*inner)), "keychain");
  f.store->fail_remove = false;

  auto ok = sign_out(*inner);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["signed_in"], false);
  EXPECT_FALSE(f.store->secret().has_value());
  // One event comes from the failed removal, which leaves the sign-out pending but still sends the
  // state, and one from the completed sign-out. The refusal sent none.
  EXPECT_EQ(f.desktop->event_names(), (std::vector<std::string>{"lorvek://state", "lorvek://state"}));
}

TEST(Commands, delete_recording_removes_only_a_failed_recording) {
  InnerFixture f;
  const journal::Journal failed = failed_journal(f.recordings());
  const base::uuid::Uuid failed_id = failed.record.client_upload_id;
  auto inner = f.make();
  ASSERT_TRUE(inner->queue.is_failed(failed_id));

  const auto active_id = testing::start_fake_recording(*inner, "En cours", base::time::now_utc());
  EXPECT_EQ(code_of(delete_recording(*inner, active_id)), "recording_in_progress");
  // Whoever takes the active recording out of its slot owns its stop, hence the explicit `stop()`.
  auto taken = inner->take_active();
  (void)std::move(taken->handle).stop();

  // Still uploading, or unknown.
  auto uploading = journal::Journal::create_for_org(f.recordings(), "Envoi", base::time::now_utc(),
                                                    {base::time::now_utc(), "remote_informed"}, {}, {});
  // Copied before the journal is moved into the queue on the next line.
  const auto uploading_id = uploading->record.client_upload_id;
  inner->queue.track(journal::share(std::move(*uploading)));
  EXPECT_EQ(code_of(delete_recording(*inner, uploading_id)), "not_deletable");
  EXPECT_EQ(code_of(delete_recording(*inner, base::uuid::Uuid::v4())), "not_deletable");
  EXPECT_TRUE(f.desktop->events().empty());

  auto deleted = delete_recording(*inner, failed_id);
  ASSERT_TRUE(deleted) << deleted.error().wire_text();
  EXPECT_FALSE(fs::exists(failed.dir));
  const auto events = f.desktop->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "lorvek://uploads");
  const std::string gone = failed_id.to_string();
  for (const auto& v : events[0].payload) EXPECT_NE(v["client_upload_id"], gone);
  for (const auto& v : (*deleted)["uploads"]) EXPECT_NE(v["client_upload_id"], gone);
  // The loops above would also pass on an empty list; the size shows that the other recording was
  // kept.
  EXPECT_EQ((*deleted)["uploads"].size(), 1u);  // the one still uploading
}

TEST(Commands, retry_uploads_asks_the_worker_for_a_pass_without_waits) {
  InnerFixture f;
  auto inner = f.make();
  EXPECT_TRUE(retry_uploads(*inner)->is_null());
  EXPECT_TRUE(inner->queue.retry_requested.load());
  EXPECT_TRUE(f.desktop->events().empty());
}

TEST(Commands, open_lorvek_opens_only_addresses_of_the_lorvek_origin) {
  InnerFixture f;
  auto inner = f.make();
  EXPECT_TRUE(open_lorvek(*inner, std::nullopt)->is_null());
  EXPECT_TRUE(open_lorvek(*inner, "/recordings/42?tab=notes")->is_null());
  // Starts with a slash, yet resolves to another host, so a test for a leading slash alone would
  // let it through.
  EXPECT_EQ(code_of(open_lorvek(*inner, "//evil.example/x")), "invalid_path");
  EXPECT_EQ(code_of(open_lorvek(*inner, "https://evil.example/")), "invalid_path");
  EXPECT_EQ(
      f.desktop->opened(),
      (std::vector<std::string>{"https://lorvek.test/", "https://lorvek.test/recordings/42?tab=notes"}));

  f.desktop->open_ok = false;
  EXPECT_EQ(code_of(open_lorvek(*inner, std::nullopt)), "browser");
  EXPECT_EQ(code_of(open_account(*inner, "question")), "browser");
}

TEST(Commands, account_url_puts_the_trimmed_question_on_the_new_page) {
  const std::string base(config::ACCOUNT_BASE);
  EXPECT_EQ(account_url(" \t hello world \n").href(), base + "/new?q=hello+world");
  // "&" and "=" are escaped so that they cannot split the query; "é" is two UTF-8 bytes and
  // becomes %C3%A9.
  EXPECT_EQ(account_url("a&b=é").href(), base + "/new?q=a%26b%3D%C3%A9");
  EXPECT_EQ(account_url("   ").href(), base + "/");
  EXPECT_EQ(account_url(std::nullopt).href(), base + "/");

  // 7000 characters of two bytes each: the first 6000 characters stay.
  std::string long_question;
  for (int i = 0; i < 7000; ++i) long_question += "é";
  const std::string query = *account_url(long_question).query();
  // 2 + 36000 = 36002. A cut at 6000 bytes would keep only 3000 characters and give 18002.
  EXPECT_EQ(query.size(), 2 + 6000 * 6u);  // "q=" and %C3%A9 per character
}

TEST(Commands, open_privacy_settings_opens_the_sound_settings_for_both_panes) {
  InnerFixture f;
  auto inner = f.make();
  EXPECT_TRUE(open_privacy_settings(*inner, "microphone")->is_null());
  EXPECT_TRUE(open_privacy_settings(*inner, "screen")->is_null());
  EXPECT_EQ(f.desktop->sound_settings_opened, 2);
  for (std::string_view pane : {"Screen", "camera", ""})
    EXPECT_EQ(code_of(open_privacy_settings(*inner, pane)), "invalid_pane") << pane;

  f.desktop->sound_settings_exist = false;
  EXPECT_EQ(code_of(open_privacy_settings(*inner, "microphone")), "browser");
  // Still 2 from the successful calls above: the failed attempt is not counted.
  EXPECT_EQ(f.desktop->sound_settings_opened, 2);
}

TEST(Commands, set_tray_locale_keeps_the_language_of_the_tag_and_refreshes_the_tray_and_the_menu) {
  InnerFixture f;
  auto inner = f.make();
  // The first two letters decide, in either case and whatever separator follows: "EN" and "en-GB"
  // give 1, "nl_BE" gives 4. Tags too short to hold two letters give 0.
  const std::pair<std::string_view, int> cases[] = {
      {"en-GB", 1}, {"EN", 1}, {"it", 2}, {"de-CH", 3},     {"nl_BE", 4}, {"pt-BR", 0},
      {"e", 0},     {"", 0},   {"fr", 0}, {"e\xC3\xA9", 0},  // the first two bytes end inside "é": no whole prefix
  };
  int refreshes = 0;
  for (auto [tag, index] : cases) {
    EXPECT_TRUE(set_tray_locale(*inner, tag)->is_null());
    EXPECT_EQ(inner->locale.load(), index) << tag;
    EXPECT_EQ(f.desktop->menu_language.load(), index) << tag;
    // The tray is refreshed once per call even when the index stays the same, as from "en-GB" to
    // "EN" or through the last five cases, which all give 0.
    EXPECT_EQ(f.desktop->tray_refreshes.load(), ++refreshes);
  }
}

}  // namespace
}  // namespace app
