/*
 * Checks which URLs `main_navigation_allowed` accepts.
 */
#include <gtest/gtest.h>

#include "app/startup.h"

namespace app {
namespace {

TEST(MainNavigation, only_the_application_origin_is_allowed) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"morvelin://localhost/index.html", true},
      {"morvelin://localhost/", true},
      {"morvelin://localhost:8080/x?y#z", true},  // port, path, query, fragment do not matter
      {"morvelin://user@localhost/", true},
      {"morvelin://other/index.html", false},
      {"morvelin://localhost.evil.test/", false},
      {"morvelin:localhost/index.html", false},
      {"http://morvelin.localhost/index.html", false},  // the plain-http origin is not served
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"https://lorvek.morvelin.com/", false},
      {"about:blank", false},
      {"data:text/html,<p>x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/index.html", false},
      {"index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(main_navigation_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace app
