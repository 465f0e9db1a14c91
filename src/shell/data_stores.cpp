// Website data stores named by an id: one folder each under the stores folder, given to the
// product views as their data folder.
#include "shell/application.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <webkit2/webkit2.h>

#include "base/uuid/uuid.h"
#include "shell/main_thread.h"
#include "shell/paths.h"

namespace shell {

namespace {

// A store's folder is named by its identifier's canonical text form (lower-case, hyphenated).
std::string uuid_text(const Application::DataStoreId& id) { return base::uuid::Uuid(id).to_string(); }

std::optional<Application::DataStoreId> uuid_bytes(std::string_view text) {
  auto id = base::uuid::Uuid::parse(text);
  if (!id || id->to_string() != text) return std::nullopt;
  return id->bytes();
}

}  // namespace

std::expected<std::filesystem::path, ShellError> Application::data_store_dir(
    const DataStoreId& id) const {
  std::filesystem::path root;
  if (options_.data_stores_dir) {
    root = *options_.data_stores_dir;
  } else {
    auto base = app_data_dir();
    if (!base) return std::unexpected(base.error());
    root = *base / "stores";
  }
  return root / uuid_text(id);
}

std::expected<std::vector<Application::DataStoreId>, ShellError> Application::data_stores() const {
  auto any = data_store_dir(DataStoreId{});
  if (!any) return std::unexpected(any.error());
  std::vector<DataStoreId> out;
  std::error_code ec;
  auto root = any->parent_path();
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (!entry.is_directory()) continue;
    if (auto id = uuid_bytes(entry.path().filename().string())) out.push_back(*id);
  }
  if (ec) return std::unexpected(ShellError{ShellErrorKind::WebView, ec.message()});
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<void, ShellError> Application::remove_data_store(const DataStoreId& id) {
  SHELL_ASSERT_MAIN_THREAD();
  auto dir = data_store_dir(id);
  if (!dir) return std::unexpected(dir.error());
  std::string key = dir->string();
  if (auto it = contexts_.find(key); it != contexts_.end()) {
    for (const auto& w : windows_)
      for (auto* v : w->web_views())
        if (webkit_web_view_get_context(v->platform_view()) == it->second.get())
          return std::unexpected(ShellError{ShellErrorKind::WebView, "store in use by " + v->label()});
    // The engine's copy goes with its context; a later web view starts from the disk.
    contexts_.erase(it);
  }
  std::error_code ec;
  std::filesystem::remove_all(*dir, ec);
  if (ec) return std::unexpected(ShellError{ShellErrorKind::WebView, ec.message()});
  return {};
}

}  // namespace shell
