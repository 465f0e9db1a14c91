/*
 * Parses minisign public keys and signatures, and verifies an open file against them with
 * OpenSSL's Ed25519. The parsers insist on exact line counts and decoded sizes, so verify can work
 * on fixed-size fields. verify compares the key ids, checks the signature of the file, then checks
 * a second signature over the first one and the trusted comment, and returns that comment only
 * when both hold. Parsing authenticates nothing, so callers should use the comment that verify
 * returns.
 */
#include "platform/minisign.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "base/crypto/base64.h"

namespace platform::minisign {

namespace {

// Both prefixes include the trailing space. Signature::parse cuts kTrusted off by its length, so
// the signed comment starts right after that space.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a small text file: "\n" separates them, a "\r" before it is dropped, and one
// final line end is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // The loop stops once the text is used up, so "a\nb\n" gives two lines and not three. A further
  // "\n" adds an empty line, which the callers' exact counts refuse.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// These deleters let unique_ptr release OpenSSL's objects on each early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// A failure to set up OpenSSL also gives false, so a signature that could not be checked does not
// pass. The caller must supply 64 bytes at sig.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest type stays null because Ed25519 does its own hashing and OpenSSL accepts no
  // separate digest for it.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// Reads the whole file at `fd` from offset 0, handing each chunk to `sink`.
template <class Sink>
bool read_all(int fd, Sink&& sink) {
  std::vector<std::uint8_t> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset, so the descriptor's position neither matters nor moves; the file
    // must be seekable.
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // A sink that returns false stops the reading, and the caller sees the same result as for a
    // read error.
    if (!sink(buffer.data(), static_cast<std::size_t>(n))) return false;
    offset += n;
  }
}

}  // namespace

std::optional<PublicKey> PublicKey::parse_line(std::string_view base64) {
  auto bytes = base::crypto::base64_decode(base64);
  // The decoded line is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<PublicKey> PublicKey::parse_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  return parse_line(lines[1]);
}

// The setting is a whole key file wrapped in base64, so there are two decodings: the file here,
// then its second line in parse_line.
std::optional<PublicKey> PublicKey::from_setting(std::string_view base64_of_file) {
  auto file = base::crypto::base64_decode(base64_of_file);
  if (!file) return std::nullopt;
  return parse_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::optional<Signature> Signature::parse(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::nullopt;
  auto sig = base::crypto::base64_decode(lines[1]);
  auto global = base::crypto::base64_decode(lines[3]);
  // The signature line holds 2 + 8 + 64 = 74 bytes; the global signature is the bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  Signature out;
  if ((*sig)[0] != 'E') return std::nullopt;
  // "ED" marks a signature over the file's BLAKE2b-512 digest, "Ed" one over its bytes; verify
  // chooses its path by this flag.
  if ((*sig)[1] == 'D')
    out.prehashed = true;
  else if ((*sig)[1] == 'd')
    out.prehashed = false;
  else
    return std::nullopt;
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::string_view to_text(VerifyError error) {
  switch (error) {
    case VerifyError::KeyMismatch: return "signature faite avec une autre clé";
    case VerifyError::BadSignature: return "signature invalide";
    case VerifyError::BadGlobalSignature: return "commentaire de confiance non signé";
    case VerifyError::Read: return "lecture de l'archive impossible";
  }
  return "signature invalide";
}

std::expected<std::string, VerifyError> verify(const PublicKey& key, const Signature& signature,
                                               int fd) {
  // The id is only a label that gives a clearer error early on; the proof lies in the signature
  // checks below.
  if (signature.key_id != key.key_id) return std::unexpected(VerifyError::KeyMismatch);

  bool good = false;
  if (signature.prehashed) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // A digest that cannot be set up is reported as Read, since the signature itself was not
    // judged.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
      return std::unexpected(VerifyError::Read);
    // Hashing chunk by chunk keeps memory use the same whatever the file's size.
    bool read = read_all(fd, [&](const std::uint8_t* p, std::size_t n) {
      return EVP_DigestUpdate(ctx.get(), p, n) == 1;
    });
    if (!read) return std::unexpected(VerifyError::Read);
    std::uint8_t digest[64];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != sizeof digest)
      return std::unexpected(VerifyError::Read);
    good = ed25519_verify(key, signature.signature.data(), digest, length);
  } else {
    // Ed25519 verification takes the message in one piece, so here the whole file is held in
    // memory.
    std::vector<std::uint8_t> bytes;
    bool read = read_all(fd, [&](const std::uint8_t* p, std::size_t n) {
      bytes.insert(bytes.end(), p, p + n);
      return true;
    });
    if (!read) return std::unexpected(VerifyError::Read);
    good = ed25519_verify(key, signature.signature.data(), bytes.data(), bytes.size());
  }
  if (!good) return std::unexpected(VerifyError::BadSignature);

  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so an 11-byte comment gives 75 bytes. This binds the comment to this very signature: changing
  // either makes the check fail.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, signature.global_signature.data(), covered.data(), covered.size()))
    return std::unexpected(VerifyError::BadGlobalSignature);
  return signature.trusted_comment;
}

}  // namespace platform::minisign
