/*
 * Checks the embedded asset table against the source tree, then the ways the shell looks files up,
 * decompresses them and answers requests for them. The table test rebuilds the expected keys and
 * sources from the web folders and the font list, and compares them with the table entry by entry.
 * The serving tests run an AssetServer over the built table, or over a small table made on the
 * spot to reach the failure paths. The last tests cover building a context from a table and
 * running a job on a thread with a given stack size.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "config/config.h"
#include "shell/context.h"
#include "support/files.h"

namespace shell {
namespace {

// The folders of the source tree.
std::filesystem::path source_dir() { return LORVEK_SOURCE_DIR; }
std::filesystem::path web_dir() { return source_dir() / "web"; }
std::filesystem::path test_web_dir() { return source_dir() / "tests" / "web" / "pages"; }

using test_support::read_text;

// The fonts that the build copies from their packages (tools/web_fonts.txt): key and source.
std::vector<std::pair<std::string, std::filesystem::path>> font_files() {
  // A list line "a.woff2|pkg/a.woff2" gives the key "/morvelin/fonts/a.woff2" and the source
  // node_modules/pkg/a.woff2. A list that cannot be opened gives no entries, which the caller's
  // count check catches.
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  std::ifstream in(source_dir() / "tools" / "web_fonts.txt");
  for (std::string line; std::getline(in, line);) {
    auto bar = line.find('|');
    if (line.empty() || line[0] == '#' || bar == std::string::npos) continue;
    out.emplace_back("/morvelin/fonts/" + line.substr(0, bar),
                     source_dir() / "node_modules" / line.substr(bar + 1));
  }
  return out;
}

TEST(Assets, the_table_holds_web_the_fonts_and_the_test_pages_only_in_test_builds) {
  auto table = embedded_assets();
  std::vector<std::pair<std::string, std::filesystem::path>> files;  // key, source
  auto add = [&](const std::filesystem::path& root) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.is_regular_file())
        files.emplace_back("/" + std::filesystem::relative(e.path(), root).generic_string(), e.path());
  };
  add(web_dir());
  if (LORVEK_TEST_PAGES) add(test_web_dir());
  const auto fonts = font_files();
  ASSERT_EQ(fonts.size(), 13u);  // ten faces and three licences
  files.insert(files.end(), fonts.begin(), fonts.end());
  // Pairs order by key first, which is the table's own order, so entry i of both lists must be the
  // same file.
  std::sort(files.begin(), files.end());
  // Must stop the test on a mismatch, because the loop below indexes `files` with the table's
  // positions.
  ASSERT_EQ(table.size(), files.size());
  std::map<std::string, std::set<std::string>> preloads;  // page -> modules it preloads
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].path, files[i].first);
    auto body = decompress(table[i]);
    ASSERT_TRUE(body) << table[i].path;
    // A page is stored with the preloads of its module graph before its first module script.
    std::string stored = *body;
    const std::string link = "<link rel=\"modulepreload\" href=\"";
    // The search resumes at `at` itself, since the erase moves the following text there.
    for (auto at = stored.find(link); at != std::string::npos; at = stored.find(link, at)) {
      const auto end = stored.find(">\n  ", at);
      ASSERT_NE(end, std::string::npos) << table[i].path;
      // `end` is at the ">", one past the closing quote. With `at` 100 and a 32-character prefix,
      // "/a.js" fills 132 to 136 and `end` is 138, so the length is 138 - 1 - 100 - 32 = 5.
      preloads[table[i].path].insert(stored.substr(at + link.size(), end - 1 - at - link.size()));
      // Removes the tag with its line break and the two spaces of indentation, four characters
      // from `end`, so that the rest can equal the source file byte for byte.
      stored.erase(at, end + 4 - at);
    }
    EXPECT_EQ(stored, read_text(files[i].second)) << table[i].path;
  }
  // The entry page names every module of the web UI that its script imports, directly or not:
  // all of web/'s modules but the script itself.
  std::set<std::string> modules;
  // Not recursive: only modules directly in web/ count, so a module in a subfolder would need this
  // set extended.
  for (const auto& e : std::filesystem::directory_iterator(web_dir()))
    if (e.path().extension() == ".js" && e.path().filename() != "app.js")
      modules.insert("/" + e.path().filename().string());
  EXPECT_EQ(preloads["/index.html"], modules);
  AssetServer server(table, "");
  EXPECT_EQ(server.find("/shell-test.html") != nullptr, LORVEK_TEST_PAGES);
  for (const auto& [key, source] : fonts) {
    if (!key.ends_with(".woff2")) continue;
    auto body = decompress(*server.find(key));
    ASSERT_TRUE(body) << key;
    // "wOF2" is the signature that opens every WOFF2 file, so a wrong file copied under a font's
    // key shows here.
    EXPECT_EQ(body->substr(0, 4), "wOF2") << key;
  }
}

TEST(Assets, the_entry_page_is_the_configured_one_unless_a_test_build_names_a_test_page) {
  ::unsetenv("LORVEK_TEST_PAGE");
  EXPECT_EQ(entry_page("index.html"), "index.html");
  ::setenv("LORVEK_TEST_PAGE", "recorder-test.html#quit", 1);
  // The fragment must come through unchanged in a test build; any other build must ignore the
  // variable.
  EXPECT_EQ(entry_page("index.html"), LORVEK_TEST_PAGES ? "recorder-test.html#quit" : "index.html");
  ::setenv("LORVEK_TEST_PAGE", "", 1);
  EXPECT_EQ(entry_page("index.html"), "index.html");
  ::unsetenv("LORVEK_TEST_PAGE");
}

TEST(Assets, every_answer_carries_the_policy_and_files_their_type) {
  const std::string csp = config::content_security_policy();
  AssetServer server(embedded_assets(), csp);
  auto policy_of = [](const AssetResponse& r) {
    for (const auto& [k, v] : r.headers)
      if (k == "Content-Security-Policy") return v;
    // A missing header reads as an empty policy, which then fails the comparison with `csp`.
    return std::string();
  };
  for (const auto& asset : embedded_assets()) {
    auto r = server.respond(asset.path);
    EXPECT_EQ(r.status, 200) << asset.path;
    EXPECT_EQ(policy_of(r), csp) << asset.path;
    EXPECT_EQ(r.content_type, mime_type(asset.path));
    EXPECT_EQ(r.body.size(), asset.size);
  }
  struct Case {
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"/", 200},  // the entry page
      {"", 200},
      {"/index%2Ehtml", 200},  // percent-encoded in the request
      {"/missing.js", 404},
      {"index.html", 404},    // keys start with "/"
      {"/index.html%", 404},  // broken escape
      {"/index.html%00", 404},
      {"/../index.html", 404},  // no path resolution: only exact keys
  };
  for (const auto& c : cases) {
    auto r = server.respond(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(policy_of(r), csp) << c.path;
  }
  EXPECT_EQ(server.respond("/").body, server.respond("/index.html").body);
}

TEST(Assets, mime_types_follow_the_extension_in_any_case) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the last dot of the last path component counts: "/dir.v2/file" has no extension, and
  // "/archive.tar.gz" is looked up as gz.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/app.mjs", "text/javascript; charset=utf-8"},
      {"/morvelin/kit.CSS", "text/css; charset=utf-8"},
      {"/morvelin/fonts/stix.woff2", "font/woff2"},
      {"/icons/docs.svg", "image/svg+xml"},
      {"/icons/a.png", "image/png"},
      {"/data.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type(c.path), c.type) << c.path;
}

TEST(Assets, a_damaged_stream_is_not_served) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  Asset bad{"/index.html", junk, sizeof junk, 10};
  EXPECT_FALSE(decompress(bad));
  AssetServer server(std::span<const Asset>(&bad, 1), "default-src 'self'");
  // The path is in the table, so this 404 comes from the failed decompression, not from the
  // lookup.
  EXPECT_EQ(server.respond("/index.html").status, 404);

  // The right stream with a wrong stated size is refused too.
  Asset real = embedded_assets().front();
  // `real` is a copy, so the shared table stays as built. Its stream is intact, which leaves the
  // size comparison as the reason for refusal.
  real.size += 1;
  EXPECT_FALSE(decompress(real));
}

TEST(Context, is_made_from_the_built_table_and_refuses_a_broken_one) {
  auto ctx = make_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->content_security_policy, config::content_security_policy());

  const unsigned char byte[] = {0};
  // Has the entry page and leading slashes, but "/index.html" sorts before "/z.js".
  const Asset unsorted[] = {{"/z.js", byte, 1, 0}, {"/index.html", byte, 1, 0}};
  EXPECT_FALSE(make_context(unsorted));
  const Asset no_slash[] = {{"index.html", byte, 1, 0}};
  EXPECT_FALSE(make_context(no_slash));
  const Asset no_entry[] = {{"/app.js", byte, 1, 0}};
  EXPECT_FALSE(make_context(no_entry));
}

TEST(Context, runs_a_job_on_a_thread_with_the_asked_stack) {
  std::size_t stack = 0;
  // The job writes to `stack` by reference and the test reads it right after the call, so the call
  // must return only once the job has finished.
  auto ok = run_on_thread_with_stack(8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ok);
  // At least 8 MiB (8,388,608 bytes), not exactly, as the system may round a stack up. A job that
  // never ran would leave 0 and fail.
  EXPECT_GE(stack, 8u << 20);
}

}  // namespace
}  // namespace shell
