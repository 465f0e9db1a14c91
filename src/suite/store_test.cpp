/*
 * Pins the store identifiers to a digest worked out independently and checks the label prefix. A
 * failure of the fixed value means that existing products would be given other stores.
 */
#include "suite/store.h"

#include <set>

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

TEST(Store, is_the_head_of_the_digest_of_the_identity_and_the_product) {
  // SHA-256("com.morvelin.desktop/notes"), first 16 bytes, computed apart from this code.
  auto id = suite::windows::store_for("notes");
  std::string hex;
  for (auto b : id) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(hex, "8771b172d99441329e5489234e398bbd");
  std::set<suite::windows::StoreId> all;
  // The set drops equal identifiers, so its size matches the registry's only if no two products
  // share a store.
  for (const auto& p : suite::registry::PRODUCTS) all.insert(suite::windows::store(p));
  EXPECT_EQ(all.size(), suite::registry::PRODUCTS.size()) << "one store per product";
  EXPECT_EQ(suite::windows::store(suite::registry::PRODUCTS[0]),
            suite::windows::store_for(suite::registry::PRODUCTS[0].id));
}

TEST(Store, labels_name_product_views) {
  EXPECT_EQ(suite::windows::product_label("notes"), "app-notes");
  // The bare prefix is accepted, as nothing is required after it.
  EXPECT_TRUE(suite::windows::is_product_label("app-"));
  EXPECT_FALSE(suite::windows::is_product_label("main"));
  EXPECT_FALSE(suite::windows::is_product_label("ap-notes"));
}

}  // namespace
