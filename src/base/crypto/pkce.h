// Random tokens and PKCE (RFC 7636, method S256) for the browser sign-ins and one-time tickets.
//
//   base::crypto::Pkce p{base::crypto::random_token(64), {}};
//   p.challenge = base::crypto::challenge_for(p.verifier);   // 43 characters
//
// Pure functions without state, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::crypto {

// A PKCE verifier and its S256 challenge, owned by the sign-in that made them.
struct Pkce {
  std::string verifier;
  std::string challenge;
};

// `n` fresh bytes from the secure generator as unpadded base64url: exactly ceil(4n/3)
// characters (86 for 64 bytes, 43 for 32 bytes). Each call draws new bytes.
std::string random_token(std::size_t n);

// The S256 code challenge of a verifier: unpadded base64url of SHA-256 over the verifier's
// bytes as they stand. Always 43 characters.
std::string challenge_for(std::string_view verifier);

// True when the value's length in bytes is within [min, max] and every byte is one of the 64
// base64url characters (no padding). The length is tested first; an empty value passes only
// when min is 0.
bool is_base64url(std::string_view value, std::size_t min, std::size_t max);

}  // namespace base::crypto
