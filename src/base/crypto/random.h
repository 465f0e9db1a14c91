// Cryptographically secure random bytes: OpenSSL's per-thread generator (RAND_bytes), seeded and
// reseeded from the operating system's entropy source. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace base::crypto {

// Fills `out` with fresh random bytes. Aborts the process if the generator fails: no caller
// could go on safely without randomness.
void fill_random(std::span<std::uint8_t> out);

// `count` fresh random bytes.
std::vector<std::uint8_t> random_bytes(std::size_t count);

}  // namespace base::crypto
