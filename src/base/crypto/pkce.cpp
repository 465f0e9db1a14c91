/*
 * Makes random URL-safe tokens and PKCE challenges by joining the random, hash and Base64
 * functions, and checks such texts by length and alphabet.
 */
#include "base/crypto/pkce.h"

#include <algorithm>
#include <vector>

#include <openssl/crypto.h>

#include "base/crypto/base64.h"
#include "base/crypto/random.h"
#include "base/crypto/sha256.h"

namespace base::crypto {

std::string random_token(std::size_t n) {
  std::vector<std::uint8_t> buffer(n);
  fill_random(buffer);
  std::string token = base64url_encode(buffer);
  // Wipes the raw bytes with a call that the compiler does not drop, as it may a plain memset
  // before a free.
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return token;
}

std::string challenge_for(std::string_view verifier) {
  Digest d = sha256(verifier);
  // 32 digest bytes give ceil(128 / 3) = 43 characters.
  return base64url_encode(d);
}

bool is_base64url(std::string_view value, std::size_t min, std::size_t max) {
  if (value.size() < min || value.size() > max) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

}  // namespace base::crypto
