// Release signatures in the minisign format, checked with OpenSSL (Ed25519, BLAKE2b-512).
//
//   auto key = platform::minisign::PublicKey::from_setting(config::updater().pubkey);
//   auto sig = platform::minisign::Signature::parse(signature_file_text);
//   auto trusted = platform::minisign::verify(*key, *sig, archive_fd);   // the trusted comment
//
// A public-key file is two lines, an untrusted comment and base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. A signature file is four lines: an untrusted comment, base64 of
// the algorithm ("ED": the signature is over the BLAKE2b-512 hash of the file; "Ed": over the
// file's bytes), the key id and the 64-byte signature, then "trusted comment: " and its text,
// then base64 of the global signature, which covers the signature followed by the trusted
// comment's text. The comments' own lines are never trusted.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // The key line's base64 text ("RWS..."), 56 characters.
  static std::optional<PublicKey> parse_line(std::string_view base64);
  // The two-line public-key file, as text.
  static std::optional<PublicKey> parse_file(std::string_view text);
  // The build setting's form: base64 of the whole two-line file (152 characters).
  static std::optional<PublicKey> from_setting(std::string_view base64_of_file);
};

struct Signature {
  bool prehashed = true;  // "ED"; false for "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  // The four-line signature file, as text; "\r\n" line ends are accepted.
  static std::optional<Signature> parse(std::string_view text);
};

enum class VerifyError {
  KeyMismatch,         // made with another key (the key ids differ)
  BadSignature,        // the file's signature does not verify
  BadGlobalSignature,  // the trusted comment was changed, or the global signature is wrong
  Read,                // the file could not be read
};

std::string_view to_text(VerifyError error);

// Checks `signature` over the whole content of the file open at `fd` (read from offset 0 with
// pread; the descriptor's own offset is not used) against `key`. Gives the trusted comment,
// which is only to be believed after this succeeded.
std::expected<std::string, VerifyError> verify(const PublicKey& key, const Signature& signature, int fd);

}  // namespace platform::minisign
