// Product views for the suite's tests: the shell's web views as a table, with refusals that a
// test switches on.
//
//   suite::testing::FakeShell shell;
//   suite::windows::ProductWindows windows{shell, clock, {}};
//   shell.refuse_create = true;    // the next new view is refused
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "suite/view_shell.h"

namespace suite::testing {

using base::http::Cookie;
using suite::windows::StoreId;

// The shell's web views as a table, with refusals that a test switches on.
class FakeShell final : public suite::windows::ViewShell {
 public:
  // A row outlives hide(), which only clears `visible`; close() is what erases it.
  struct View {
    suite::windows::ProductViewSpec spec;
    bool visible = true;
    bool focused = false;
    // Oldest first, the address shown last. create() puts the initial address in, so uri() can
    // read back() unchecked; a test that adds a row to `views` by hand must add a load too.
    std::vector<std::string> loads;
  };
  std::map<std::string, View, std::less<>> views;
  // One jar for all views: set_cookie() and cookies() ignore the label.
  std::vector<Cookie> jar;
  // close() leaves the store here, so a closed view's data still shows up in stores().
  std::set<StoreId> disk;
  bool main_window = true;
  bool downloads = true;
  // Each refusal lasts until the test clears it, unlike store_failures, which counts itself down.
  bool refuse_create = false, refuse_cookie = false, refuse_navigate = false, refuse_close = false,
       refuse_clear = false, refuse_listing = false;
  // A store that keeps every cookie with this SameSite policy, whatever it was given.
  std::optional<base::http::SameSite> stored_same_site;
  int store_failures = 0;  // removals that fail before one succeeds
  int cookie_reads = 0, removals = 0;

  bool has_main_window() override { return main_window; }
  std::optional<std::filesystem::path> downloads_folder() override {
    if (!downloads) return std::nullopt;
    return "/home/u/Downloads";
  }
  bool exists(std::string_view label) override { return label == "main" || views.contains(label); }
  std::vector<std::string> labels() override {
    std::vector<std::string> out = {"main"};
    for (const auto& [l, v] : views) out.push_back(l);
    return out;
  }
  boost::asio::awaitable<bool> create(suite::windows::ProductViewSpec spec) override {
    // Refused before anything is recorded: neither a store nor a view is left.
    if (refuse_create) co_return false;
    disk.insert(spec.store);
    // Copied out first, because the spec is moved into the row below and its label with it. A
    // label already in the table gets a fresh row, visible, unfocused and with one load.
    std::string label = spec.label;
    views[label] = View{std::move(spec), true, false, {}};
    views[label].loads.push_back(views[label].spec.initial_url);
    co_return true;
  }
  boost::asio::awaitable<bool> set_cookie(std::string, Cookie c) override {
    if (refuse_cookie) co_return false;
    if (stored_same_site) c.same_site = stored_same_site;
    // Appended without looking for the same name, so a cookie set twice is in the jar twice.
    jar.push_back(c);
    co_return true;
  }
  boost::asio::awaitable<std::optional<std::vector<Cookie>>> cookies(std::string, std::string) override {
    ++cookie_reads;
    co_return jar;
  }
  std::optional<std::string> uri(std::string_view label) override {
    auto it = views.find(label);
    if (it == views.end()) return std::nullopt;
    return it->second.loads.back();
  }
  bool navigate(std::string_view label, std::string_view url) override {
    if (refuse_navigate || !views.contains(label)) return false;
    views.find(label)->second.loads.emplace_back(url);
    return true;
  }
  bool show(std::string_view label) override { return set_visible(label, true); }
  bool hide(std::string_view label) override { return set_visible(label, false); }
  bool focus(std::string_view label) override {
    // Focus stays on one view at most; an unknown label takes it from every view and still answers
    // false.
    for (auto& [l, v] : views) v.focused = l == label;
    return exists(label);
  }
  bool close(std::string_view label) override {
    if (refuse_close) return false;
    return views.erase(std::string(label)) > 0;
  }
  boost::asio::awaitable<bool> clear_data(std::string) override { co_return !refuse_clear; }
  boost::asio::awaitable<std::optional<std::vector<StoreId>>> stores() override {
    if (refuse_listing) co_return std::nullopt;
    co_return std::vector<StoreId>(disk.begin(), disk.end());
  }
  boost::asio::awaitable<bool> remove_store(StoreId id) override {
    // Failed attempts count as well: with store_failures at 2, the third call is the first to
    // succeed and removals is then 3.
    ++removals;
    if (store_failures > 0) {
      --store_failures;
      co_return false;
    }
    // An identifier that is not on disk still answers true.
    disk.erase(id);
    co_return true;
  }

 private:
  bool set_visible(std::string_view label, bool on) {
    if (label == "main") return true;
    auto it = views.find(label);
    if (it == views.end()) return false;
    it->second.visible = on;
    return true;
  }
};

}  // namespace suite::testing
