/*
 * Checks the compiled-in settings and the values derived from them. Fixed wording is compared with
 * literals, while texts that depend on the build are assembled from VERSION, PLATFORM_WORD and
 * UPDATE_HOST, so a new version number needs no edit here. The tests change no settings and need
 * no particular order.
 */
#include "config/config.h"

#include <set>

#include <gtest/gtest.h>

namespace {

TEST(Config, version_is_a_semantic_version_and_the_settings_check_out) {
  // The streamed operand is evaluated only when the expectation fails, so error() is not called on
  // a successful result.
  EXPECT_TRUE(config::check().has_value()) << config::check().error();
  // ASSERT rather than EXPECT: it leaves the test before the parsed result is dereferenced below.
  ASSERT_TRUE(base::semver::parse(config::VERSION).has_value());
  // The round trip must give back the very same text, because the servers see VERSION while
  // comparisons use the parsed form.
  EXPECT_EQ(config::version().to_string(), config::VERSION);
  EXPECT_EQ(config::version(), *base::semver::parse(config::VERSION));
}

TEST(Config, client_identification_carries_version_and_platform_word) {
  const std::string v(config::VERSION);
  const std::string p(config::PLATFORM_WORD);
  EXPECT_EQ(config::lorvek_client(), "lorvek-desktop/" + v + " (" + p + ")");
  EXPECT_EQ(config::shell_header_value(), p + "/" + v);
  // Only the two ends of the user agent are compared. The contract number is a literal here, so
  // changing CONTRACT fails this test until the expectation is changed as well.
  EXPECT_TRUE(config::product_user_agent().starts_with("Mozilla/5.0 (Macintosh; "));
  EXPECT_TRUE(config::product_user_agent().ends_with(" Safari/605.1.15 MorvelinShell/" + v + " (" + p +
                                                     "; contract 1)"));
}

TEST(Config, window_main_is_the_only_window) {
  // main_window() takes entry 0 whatever the table's size, so the size is pinned before its fields
  // are looked at.
  ASSERT_EQ(config::WINDOWS.size(), 1u);
  const auto& w = config::main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Morvelin");
  EXPECT_EQ(w.width, 1180);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.create);
  EXPECT_EQ(w.title_bar_style, config::TitleBarStyle::Overlay);
  EXPECT_TRUE(w.hidden_title);
}

TEST(Config, content_security_policy_has_its_directives_in_order) {
  // The whole text is compared, so the order of the directives and the "; " between them count,
  // not just their presence.
  EXPECT_EQ(config::content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; "
            "img-src 'self' data:; connect-src ipc:; object-src 'none'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'; frame-src 'none'");
  // Two hashes rather than one, to show that they keep their order, that a space separates them
  // and that the function adds the quotes. The other directives must stay as they were.
  const std::array<std::string_view, 2> hashes = {"sha256-AAA=", "sha256-BBB="};
  EXPECT_EQ(config::content_security_policy(hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self'; "
            "font-src 'self'; img-src 'self' data:; connect-src ipc:; object-src 'none'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; frame-src 'none'");
}

TEST(Config, grants_exactly_eighteen_commands_to_local_pages_of_main) {
  const auto grants = config::command_grants();
  ASSERT_EQ(grants.size(), 18u);
  // A set drops repeats: 18 grants with one command listed twice would give 17 names and fail the
  // last count, although the size check had passed.
  std::set<std::string_view> names;
  for (const auto& g : grants) {
    names.insert(g.command);
    EXPECT_EQ(g.window_label, "main");
    EXPECT_EQ(g.origin, config::LOCAL_ORIGIN);
  }
  EXPECT_EQ(names.size(), 18u);

  // One call and the expected verdict. Each refused row differs from a granted call in exactly one
  // of the three fields, so a failing row points at the comparison that slipped.
  struct Case {
    std::string_view command, label, origin;
    bool admitted;
  };
  const std::string_view local = config::LOCAL_ORIGIN;
  const Case cases[] = {
      {"get_state", "main", local, true},
      {"retry_uploads", "main", local, true},  // allowed, though the page never calls it
      {"suite_action", "main", local, true},
      {"open_privacy_settings", "main", local, true},
      {"plugin:event|listen", "main", local, true},
      {"plugin:event|unlisten", "main", local, true},
      {"plugin:window|start_dragging", "main", local, true},
      // A product page inside window main: the label matches, the origin does not.
      {"suite_action", "main", "https://lorvek.morvelin.com", false},
      {"plugin:event|listen", "main", "https://lorvek.morvelin.com", false},
      {"get_state", "main", "http://localhost", false},
      {"get_state", "main", "morvelin://localhost.evil", false},
      {"get_state", "main", "MORVELIN://LOCALHOST", false},
      // Another window, or a product web view's own label.
      {"get_state", "app-lorvek", local, false},
      {"get_state", "Main", local, false},
      {"get_state", "", local, false},
      // Shell commands that stay refused, and names near the granted ones.
      {"plugin:event|emit", "main", local, false},
      {"plugin:window|close", "main", local, false},
      {"plugin:updater|check", "main", local, false},
      {"get-state", "main", local, false},
      {"allow-get-state", "main", local, false},
      {"GET_STATE", "main", local, false},
      {"", "main", local, false},
  };
  // All rows share one expectation, so the streamed triple is what identifies the failing one;
  // EXPECT lets the remaining rows run.
  for (const auto& c : cases)
    EXPECT_EQ(config::admits(c.command, c.label, c.origin), c.admitted)
        << c.command << " / " << c.label << " / " << c.origin;
}

TEST(Config, local_origin_is_the_custom_scheme_on_localhost) {
  // LOCAL_ORIGIN is a literal of its own, not built from its parts. admits() compares with the
  // literal and is_local() with the parts, so the two would disagree about a page if they drifted
  // apart.
  EXPECT_EQ(config::LOCAL_ORIGIN,
            std::string(config::LOCAL_SCHEME) + "://" + std::string(config::LOCAL_HOST));
  EXPECT_TRUE(config::is_local("morvelin", "localhost"));
  // Scheme and host must both match: the first two refusals get one of them right, the last
  // neither.
  EXPECT_FALSE(config::is_local("http", "localhost"));
  EXPECT_FALSE(config::is_local("morvelin", "app"));
  EXPECT_FALSE(config::is_local("https", "lorvek.morvelin.com"));
}

TEST(Config, updater_reads_the_manifest_over_https_and_requires_a_signed_version) {
  const auto& u = config::updater();
  EXPECT_EQ(u.endpoint, std::string(config::UPDATE_HOST) + "/desktop/latest.json");
  EXPECT_TRUE(u.endpoint.starts_with("https://"));
  EXPECT_TRUE(u.require_signed_version);
  // A key, when the build has one, is the base64 text of the two-line public-key file.
  if (!u.pubkey.empty()) {
    // 152 characters of padded base64 stand for 112 to 114 bytes of file. A bare key line without
    // its comment line would come out shorter.
    EXPECT_EQ(u.pubkey.size(), 152u);
  }
}

TEST(Config, base_addresses_are_https_origins_without_a_path) {
  for (auto base :
       {config::ACCOUNT_BASE, config::LORVEK_BASE, config::STORAGE_BASE, config::UPDATE_HOST}) {
    EXPECT_TRUE(base.starts_with("https://")) << base;
    EXPECT_EQ(base.substr(8).find('/'), std::string_view::npos) << base;
  }
}

}  // namespace
