/*
 * Checks the download rules in two layers. Tables drive download_allowed and clean_download_name
 * with plain strings, without touching the disk. The fixture tests then run download_destination
 * against a temporary folder, where the outcome also depends on which names exist and on the order
 * of the two name tests. Addresses are built from one registry product, so the expectations follow
 * its host and aliases.
 */
#include "suite/download.h"

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using suite::windows::clean_download_name;
using suite::windows::download_allowed;
using suite::windows::download_destination;

// The product needs at least one alias, because the tests call aliases.front() to show that an
// alias host is refused.
const auto& product = suite::registry::PRODUCTS[suite::registry::NOTES];
const std::string own = "https://" + std::string(product.host);

TEST(Download, is_allowed_only_from_the_own_host_and_never_for_an_installer) {
  struct Case {
    std::string address;
    std::string name;
    bool allowed;
  };
  // Rows vary one thing at a time: first the name under a good address, then the address path,
  // then the scheme, host, port and user part under a good name. "x.exe2" and "data.binary" pass
  // because the whole extension is compared, not its beginning.
  const std::vector<Case> cases = {
      {own + "/files/1", "Report.PDF", true},
      {own + "/files/1", "archive.tar.gz", true},
      {own + "/files/1", "README", true},
      {own + "/files/1", "", false},
      {own + "/files/1", "setup.EXE", false},
      {own + "/files/1", "tool.exe.", false},
      {own + "/files/1", "tool.exe ", false},
      {own + "/files/1", "tool.exe . .", false},
      {own + "/files/1", "a.Ps1", false},
      {own + "/files/1", "x.command", false},
      {own + "/files/1", "x.jar", false},
      {own + "/files/1", "x.scpt", false},
      {own + "/files/1", "x.sh", false},
      {own + "/files/1", "x.app", false},
      {own + "/files/1", "x.pkg", false},
      {own + "/files/1", "x.dmg", false},
      {own + "/files/1", "x.msi", false},
      {own + "/files/1", "x.bat", false},
      {own + "/files/1", "x.exe2", true},
      // This desktop's launchers, self-running files, installers and packages.
      {own + "/files/1", "evil.desktop", false},
      {own + "/files/1", "tool.AppImage", false},
      {own + "/files/1", "setup.run", false},
      {own + "/files/1", "setup.BIN", false},
      {own + "/files/1", "x.deb", false},
      {own + "/files/1", "x.rpm", false},
      {own + "/files/1", "x.flatpak", false},
      {own + "/files/1", "x.flatpakref", false},
      {own + "/files/1", "x.flatpakrepo", false},
      {own + "/files/1", "x.snap", false},
      {own + "/files/1", "install.Sh", false},
      {own + "/files/1", "evil.desktop. ", false},
      {own + "/files/1", "notes.desktop.txt", true},
      {own + "/files/1", "data.binary", true},
      {own + "/get/tool.AppImage", "notes.txt", false},
      {own + "/get/tool.dmg", "notes.txt", false},  // the address path names the type
      {own + "/get/tool.DMG.", "notes.txt", false},
      {own + "/get/tool.dmg?x=1", "notes.txt", false},  // the query is not the path
      {own + "/get?f=tool.dmg", "notes.txt", true},
      {"https://" + std::string(product.aliases.front()) + "/f", "notes.txt", false},
      {"http://" + std::string(product.host) + "/f", "notes.txt", false},
      {own + ":8443/f", "notes.txt", false},
      {"https://u@" + std::string(product.host) + "/f", "notes.txt", false},
      {"https://elsewhere.example/f", "notes.txt", false},
      {"data:text/plain,hi", "notes.txt", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_allowed(product, c.address, c.name), c.allowed) << c.address << " " << c.name;
}

TEST(Download, names_keep_letters_digits_and_four_signs_up_to_eighty_characters) {
  struct Case {
    std::string raw;
    std::string cleaned;
  };
  // Slashes are ordinary dropped characters here, not separators: "../../.bashrc" becomes
  // ".....bashrc", and trimming the leading dots leaves "bashrc". The row of 40 "#" and 90 "z"
  // shows that dropped characters do not use up the limit. In the "smile" row the three spaces
  // stay although the symbols between them go.
  const std::vector<Case> cases = {
      {"Report.PDF", "Report.PDF"},
      {"Compte rendu_été-2024.pdf", "Compte rendu_été-2024.pdf"},
      {"会議メモ.txt", "会議メモ.txt"},
      {"Ελληνικά ٣.txt", "Ελληνικά ٣.txt"},  // other scripts and their digits stay
      {"a:b/c\\d*e?.txt", "abcde.txt"},
      {"smile 😀 ✓ €.txt", "smile   .txt"},  // symbols and emoji go
      {"../../.bashrc", "bashrc"},
      {"\u202Eexe.pdf", "exe.pdf"},    // the direction override goes
      {"tool.exe\u200B", "tool.exe"},  // a zero-width space goes
      {" . .name. . ", "name"},
      {"???", ""},
      {"....", ""},
      {". . .", ""},
      {std::string(120, 'a'), std::string(80, 'a')},
      {std::string(10000, 'x') + ".exe", std::string(80, 'x')},
      // 80 kept characters, then the dots at their end go
      {std::string(78, 'b') + "..cd", std::string(78, 'b')},
      {std::string(40, '#') + std::string(90, 'z'), std::string(80, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.raw), c.cleaned) << c.raw;
}

// Gives each test its own empty folder, so a name taken in one test is free in the next.
class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tmpl = (std::filesystem::temp_directory_path() / "downloads-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the mutable buffer of a named
    // string.
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Leaves served_by empty, so only the starting address is tested. The folder "/tmp/x" need not
  // exist, as only the last component of the suggestion is used.
  std::optional<std::filesystem::path> dest(const std::string& address, const std::string& name) {
    return download_destination(product, dir_, address, std::filesystem::path("/tmp/x") / name);
  }
  std::filesystem::path dir_;
};

TEST_F(DownloadFolder, a_taken_name_gets_a_uuid_and_a_hyphen_before_it) {
  auto first = dest(own + "/f", "Report.PDF");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir_ / "Report.PDF");
  // download_destination reserves nothing, so the file has to be created here for the second call
  // to find the name taken.
  std::ofstream(*first) << "1";
  auto second = dest(own + "/f", "Report.PDF");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->parent_path(), dir_);
  // The fixed "4" is the UUID version digit and [89ab] its variant digit. regex_match must cover
  // the whole file name, so nothing may precede the UUID or follow the original name.
  static const std::regex uuid_then_name(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}-Report\\.PDF");
  EXPECT_TRUE(std::regex_match(second->filename().string(), uuid_then_name)) << *second;
  // A dangling link is something that exists too.
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "link.txt");
  EXPECT_NE(dest(own + "/f", "link.txt"), dir_ / "link.txt");
}

TEST_F(DownloadFolder, the_address_that_finally_served_it_must_pass_as_the_first_does) {
  // The starting address and the default name pass on their own, so a refusal below comes from
  // `by`.
  auto served = [&](const std::string& by, const std::string& name = "Report.PDF") {
    return download_destination(product, dir_, own + "/f", std::filesystem::path("/tmp/x") / name, by);
  };
  // No call writes a file, so the plain name stays free for the next check.
  EXPECT_EQ(served(own + "/files/2"), dir_ / "Report.PDF");
  EXPECT_EQ(served(""), dir_ / "Report.PDF") << "the engine did not say";
  EXPECT_FALSE(served("https://elsewhere.example/f")) << "redirected to another host";
  EXPECT_FALSE(served("https://" + std::string(product.aliases.front()) + "/f"));
  EXPECT_FALSE(served("http://" + std::string(product.host) + "/f"));
  EXPECT_FALSE(served(own + "/get/tool.deb")) << "the final path names the type";
}

TEST_F(DownloadFolder, refuses_what_cleaning_empties_or_brings_to_light) {
  // The folder parts go before cleaning here, because the suggestion is a path and only ".bashrc"
  // is its last component. Cleaning then trims the leading dot.
  EXPECT_EQ(dest(own + "/f", "../../.bashrc"), dir_ / "bashrc");
  EXPECT_EQ(dest(own + "/f", "\u202Eexe.pdf"), dir_ / "exe.pdf");
  EXPECT_FALSE(dest(own + "/f", "???"));
  EXPECT_FALSE(dest(own + "/f", "...."));
  EXPECT_FALSE(dest(own + "/f", "tool.exe\u200B")) << "the second test sees the extension";
  EXPECT_FALSE(dest(own + "/f", std::string(10000, '.')));
  auto long_name = dest(own + "/f", std::string(200, 'n') + ".pdf");
  ASSERT_TRUE(long_name);
  // The limit is reached before the dot, so the extension is cut off too.
  EXPECT_EQ(long_name->filename().string(), std::string(80, 'n'));
  EXPECT_FALSE(download_destination(product, dir_, own + "/f", "/tmp/bad\xff.pdf"))
      << "a name that is not UTF-8 is empty";
  // The name alone would pass; the foreign host is what refuses it.
  EXPECT_FALSE(dest("https://elsewhere.example/f", "Report.PDF"));
}

}  // namespace
