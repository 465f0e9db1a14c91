/*
 * Checks the address filter alone over a table of texts, then through `open_lorvek` with a fake
 * desktop that records what it was asked to open.
 */
#include "app/open_address.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/testing.h"

namespace app {
namespace {

TEST(OpenAddress, only_https_addresses_with_a_host_reach_the_opener) {
  struct Case {
    const char* text;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://lorvek.test/", "https://lorvek.test/"},
      {"https://lorvek.test/recordings/42?tab=notes#n", "https://lorvek.test/recordings/42?tab=notes#n"},
      // The opener gets the normalised form, whose scheme is the one checked.
      {"HTTPS://Lorvek.TEST:443/a b", "https://lorvek.test/a%20b"},
      {"  https://lorvek.test/\n", "https://lorvek.test/"},
      {"http://lorvek.test/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"file://lorvek.test/home/ana/.bashrc", std::nullopt},
      {"lorvek://open?path=/x", std::nullopt},
      {"x-apple.systempreferences:com.apple.preference.security", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,<script>1</script>", std::nullopt},
      {"mailto:ana@lorvek.test", std::nullopt},
      {"ftp://lorvek.test/", std::nullopt},
      {"smb://lorvek.test/share", std::nullopt},
      {"https://", std::nullopt},
      {"/recordings/42", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(openable_address(c.text), c.opened) << c.text;
}

TEST(OpenAddress, open_lorvek_answers_browser_for_a_base_that_is_not_https) {
  // Each base parses, so the refusal comes from its scheme. A new fixture for each keeps the list
  // of opened addresses separate.
  for (const char* base : {"http://lorvek.test", "file:///tmp/lorvek/", "lorvek://open/"}) {
    testing::InnerFixture f;
    f.lorvek_base = *base::url::Url::parse(base);
    auto inner = f.make();
    auto answer = open_lorvek(*inner, std::nullopt);
    ASSERT_FALSE(answer) << base;
    EXPECT_EQ(answer.error().wire_text(), "browser") << base;
    EXPECT_TRUE(f.desktop->opened().empty()) << base;
  }
}

}  // namespace
}  // namespace app
