// SHA-256 digests (FIPS 180-4), on OpenSSL's EVP interface.
//
//   std::string id = base::crypto::sha256_hex(file_bytes);   // 64 lower-case hex digits
//
//   base::crypto::Sha256 h;
//   h.update(chunk1);
//   h.update(chunk2);
//   base::crypto::Digest d = h.finish();
//
// Nothing here can fail on valid input; an OpenSSL failure (out of memory) aborts the process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace base::crypto {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::span<const std::uint8_t> data);
Digest sha256(std::string_view data);

// The digest as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);

// Incremental hashing, for data that comes in pieces. Not thread-safe; movable, not copyable.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);

  // Gives the digest of everything passed to update and starts over with empty input.
  Digest finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace base::crypto
