// The website data store of a product: one fixed 16-byte identifier per product, the same on
// every run, so that its cookies and site data outlive the view and the run.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "suite/registry.h"

namespace suite::windows {

using StoreId = std::array<std::uint8_t, 16>;

// The first 16 bytes, in digest order, of the SHA-256 of "com.morvelin.desktop/" followed by
// the product's identifier. The bytes are taken as they are: no UUID version or variant bits.
StoreId store(const registry::Product& product);
StoreId store_for(std::string_view product_id);

// "app-" followed by the product's identifier: the label of its web view.
std::string product_label(std::string_view product_id);

// True for the label of a product view ("app-" and anything after it).
bool is_product_label(std::string_view label);

}  // namespace suite::windows
