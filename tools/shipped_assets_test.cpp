// The asset table that the release build ships, generated in every build from the same sources
// as the release build's: it holds the UI of web/ and no page of tests/web/pages/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "shell/assets.h"

namespace shell {
std::span<const Asset> shipped_assets();
}

namespace {

namespace fs = std::filesystem;

std::set<std::string> keys_of(const fs::path& root) {
  std::set<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) keys.insert("/" + fs::relative(e.path(), root).generic_string());
  return keys;
}

TEST(ShippedAssets, hold_the_web_ui_and_no_test_page) {
  const fs::path source(LORVEK_SOURCE_DIR);
  const std::set<std::string> test_pages = keys_of(source / "tests" / "web" / "pages");
  ASSERT_FALSE(test_pages.empty());
  std::set<std::string> shipped;
  for (const auto& asset : shell::shipped_assets()) {
    shipped.insert(asset.path);
    EXPECT_FALSE(test_pages.contains(asset.path)) << asset.path;
    EXPECT_FALSE(std::string_view(asset.path).find("-test") != std::string_view::npos) << asset.path;
  }
  for (const auto& key : keys_of(source / "web")) EXPECT_TRUE(shipped.contains(key)) << key;
  EXPECT_TRUE(shipped.contains("/index.html"));
}

}  // namespace
