/*
 * Pins down the JSON form of the account profile: the exact compact text it writes, the gaps it
 * accepts when reading, and the documents it refuses.
 */
#include "auth/account.h"

#include <gtest/gtest.h>

namespace {

using auth::AccountInfo;

TEST(AccountInfo, writes_all_three_keys_in_order_with_null_for_absent) {
  EXPECT_EQ(AccountInfo{}.to_json_text(), R"({"name":null,"email":null,"organization":null})");
  EXPECT_EQ((AccountInfo{.email = "ana@example.org"}).to_json_text(),
            R"({"name":null,"email":"ana@example.org","organization":null})");
  // The inner quotes must come out escaped while the accented letter stays as plain UTF-8, and
  // reading the text back must give an equal account.
  AccountInfo full{.name = "Ana \"A\" Lima", .email = "a@b", .organization = "Équipe"};
  EXPECT_EQ(full.to_json_text(), R"({"name":"Ana \"A\" Lima","email":"a@b","organization":"Équipe"})");
  EXPECT_EQ(AccountInfo::from_json_text(full.to_json_text()).value(), full);
}

TEST(AccountInfo, reads_missing_and_null_as_absent_and_ignores_other_keys) {
  EXPECT_EQ(AccountInfo::from_json_text(R"({"email":"x","extra":1})").value(),
            (AccountInfo{.email = "x"}));
  EXPECT_EQ(AccountInfo::from_json_text(R"({"name":null,"organization":"O"})").value(),
            (AccountInfo{.organization = "O"}));
  EXPECT_EQ(AccountInfo::from_json_text("{}").value(), AccountInfo{});
}

TEST(AccountInfo, refuses_a_document_that_is_not_an_account) {
  // The second case repeats a key that is otherwise ignored, which shows that the rule on repeated
  // keys covers the whole document. The last one is a valid object with text after it.
  for (const char* text : {
           R"({"name":"a","name":"b"})",  // a key twice
           R"({"email":"x","extra":1,"extra":2})",
           R"({"name":1})",
           R"({"organization":{"name":"O"}})",
           R"(["name"])",
           "null",
           "",
           R"({"name":"a"} trailing)",
       }) {
    EXPECT_FALSE(AccountInfo::from_json_text(text).has_value()) << text;
  }
}

}  // namespace
