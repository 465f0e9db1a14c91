/*
 * Computes SHA-256 through OpenSSL's EVP calls, in one go or in pieces. A Sha256 object is
 * initialised by its constructor and again by finish, so update may follow either. Both ways share
 * one algorithm object, and a failed call ends the process.
 */
#include "base/crypto/sha256.h"

#include <cstdlib>

#include <openssl/evp.h>

#include "base/crypto/hex.h"

namespace base::crypto {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void check(int ok) {
  if (ok != 1) std::abort();
}

// Fetched once: the implicit fetch behind EVP_sha256() on every call costs more than hashing a
// short text.
const EVP_MD* sha256_md() {
  // A local static is initialised once even when threads arrive together; the object is kept for
  // the life of the process.
  static EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (m == nullptr) std::abort();
    return m;
  }();
  return md;
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr) std::abort();
  check(EVP_DigestInit_ex(ctx_->md, sha256_md(), nullptr));
}

// Defaulted here, where Ctx is complete: unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;
// The source's ctx_ becomes null, so it may be destroyed or assigned to, but not updated or
// finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  // An empty view may carry a null pointer, so it does not reach OpenSSL.
  if (!data.empty()) check(EVP_DigestUpdate(ctx_->md, data.data(), data.size()));
}

void Sha256::update(std::string_view data) { update(bytes_of(data)); }

Digest Sha256::finish() {
  Digest d{};
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx_->md, d.data(), &len));
  if (len != d.size()) std::abort();
  // A finalised context takes no more data until it is initialised again.
  check(EVP_DigestInit_ex(ctx_->md, sha256_md(), nullptr));
  return d;
}

Digest sha256(std::span<const std::uint8_t> data) {
  Digest d{};
  unsigned int len = 0;
  check(EVP_Digest(data.data(), data.size(), d.data(), &len, sha256_md(), nullptr));
  if (len != d.size()) std::abort();
  return d;
}

Digest sha256(std::string_view data) { return sha256(bytes_of(data)); }

std::string sha256_hex(std::span<const std::uint8_t> data) { return hex_lower(sha256(data)); }
std::string sha256_hex(std::string_view data) { return hex_lower(sha256(data)); }

}  // namespace base::crypto
