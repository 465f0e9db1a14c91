#include "base/crypto/random.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <openssl/rand.h>

namespace base::crypto {

void fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int count: fill in pieces for very large buffers.
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) std::abort();
    done += chunk;
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  fill_random(out);
  return out;
}

}  // namespace base::crypto
