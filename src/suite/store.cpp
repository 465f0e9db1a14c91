/*
 * Derives a product's data store identifier and its web view label from the product identifier
 * alone, so nothing has to be saved between runs.
 */
#include "suite/store.h"

#include <algorithm>
#include <string>

#include "base/crypto/sha256.h"
#include "config/config.h"

namespace suite::windows {

StoreId store_for(std::string_view product_id) {
  std::string text(config::IDENTIFIER);
  text += '/';
  text += product_id;
  // Changing the application identifier, the separator or a product identifier yields a different
  // store, and the data kept under the former one is no longer found.
  base::crypto::Digest digest = base::crypto::sha256(text);
  StoreId id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

StoreId store(const registry::Product& product) { return store_for(product.id); }

std::string product_label(std::string_view product_id) { return "app-" + std::string(product_id); }

bool is_product_label(std::string_view label) { return label.starts_with("app-"); }

}  // namespace suite::windows
