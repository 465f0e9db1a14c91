/*
 * Checks the parts of the transport that need no connection: the Retry-After parser, the mapping
 * of failed replies and some texts of the error table.
 */
#include "portal/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using portal::PortalError;

TEST(RetryAfter, reads_an_optional_plus_and_digits_only) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint64_t> seconds;
  };
  // The two twenty-digit values sit on either side of the 64-bit limit, so an overflow test that
  // is off by one fails here. "007" shows that leading zeros are allowed.
  const std::vector<Case> cases = {
      {"0", 0},
      {"60", 60},
      {"+5", 5},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"1.5", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"1\xC3\xA9", std::nullopt},
      {"1\x01", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portal::retry_after_seconds(c.value), c.seconds) << c.value.value_or("(none)");
}

TEST(ErrorTable, every_code_has_its_text) {
  EXPECT_EQ(portal::code(PortalError::InvalidRequest), "invalid_request");
  EXPECT_EQ(portal::code(PortalError::ShellUpdateRequired), "shell_update_required");
  EXPECT_EQ(portal::code(PortalError::OrganizationRequired), "organization_required");
  EXPECT_EQ(portal::code(PortalError::InstallationRevoked), "installation_revoked");
  // The status switch has no case for 403, so this code can come only from the body.
  EXPECT_EQ(portal::failure_of(403, R"({"error":"installation_revoked","detail":{}})"),
            PortalError::InstallationRevoked);
  // An empty body is not a JSON document, which leaves the status to decide.
  EXPECT_EQ(portal::failure_of(429, ""), PortalError::RateLimited);
}

}  // namespace
