/*
 * Builds X.509 certificates in memory with OpenSSL: a self-signed authority, and server
 * certificates signed with its key. new_certificate() fills in the fields both kinds share; the
 * constructor or issue() then sets the issuer, adds the extensions and signs last, because the
 * signature covers everything set before it. OpenSSL failures on that path go through check() and
 * abort the process, whereas from_pem() answers unusable input with null. shared() returns the
 * override if one is set, otherwise an authority made on first use.
 */
#include "support/test_ca.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

namespace test_support {

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test CA: %s failed\n", what);
  std::abort();
}

template <class T>
T* check(T* p, const char* what) {
  if (!p) die(what);
  return p;
}

// OpenSSL reports failure as 0 or a negative number, and X509_sign() returns the signature's
// length on success, so success cannot be tested as == 1.
void check(int ok, const char* what) {
  if (ok <= 0) die(what);
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() { return Key(check(EVP_EC_gen("P-256"), "EVP_EC_gen")); }

// The value uses OpenSSL's configuration syntax. Key identifiers are computed from the two
// certificates in `ctx`, so the subject's public key must already be set. X509_add_ext() stores a
// copy, which is why `ext` is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext =
      check(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()), "X509V3_EXT_conf_nid");
  check(X509_add_ext(cert, ext, -1), "X509_add_ext");
  X509_EXTENSION_free(ext);
}

Cert new_certificate(EVP_PKEY* key, const std::string& common_name, int valid_days = 2) {
  Cert cert(check(X509_new(), "X509_new"));
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2), "X509_set_version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
  // Keeps the serial below 2^127, so its DER form fits in 16 bytes; a set top bit would need an
  // extra leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = check(BN_bin2bn(serial, sizeof serial, nullptr), "BN_bin2bn");
  check(BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr ? 1 : 0,
        "BN_to_ASN1_INTEGER");
  BN_free(bn);
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr ? 1 : 0, "notBefore");
  // Widened before multiplying: 30000 days is 2,592,000,000 seconds, more than a 32-bit int holds.
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), long{valid_days} * 24 * 3600) != nullptr ? 1 : 0,
        "notAfter");
  // This pointer belongs to the certificate, so the entry added through it changes the subject in
  // place.
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0),
      "X509_NAME_add_entry_by_txt");
  check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = check(BIO_new(BIO_s_mem()), "BIO_new");
  check(PEM_write_bio_X509(bio, cert), "PEM_write_bio_X509");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied before BIO_free().
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = check(BIO_new(BIO_s_mem()), "BIO_new");
  check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr),
        "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

}  // namespace

struct TestCa::Impl {
  Key key;
  Cert cert;
  std::string pem;
};

TestCa::TestCa(std::string common_name, int valid_days) : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = new_certificate(impl_->key.get(), common_name, valid_days);
  X509* c = impl_->cert.get();
  check(X509_set_issuer_name(c, X509_get_subject_name(c)), "X509_set_issuer_name");
  add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue() needs this identifier: its authority key identifier is copied from it.
  add_extension(c, c, NID_subject_key_identifier, "hash");
  check(X509_sign(c, impl_->key.get(), EVP_sha256()), "X509_sign");
  impl_->pem = pem_of(c);
}

TestCa::~TestCa() = default;

std::unique_ptr<TestCa> TestCa::from_pem(const std::string& cert_pem, const std::string& key_pem) {
  BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  Cert cert(cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr);
  Key key(key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) return nullptr;
  time_t soon = time(nullptr) + 24 * 3600;
  // X509_cmp_time() gives 0 for a date it cannot read, so <= 0 rejects that as well as an early
  // expiry. An authority made with valid_days = 1 is therefore refused at once.
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &soon) <= 0) return nullptr;
  std::unique_ptr<TestCa> ca(new TestCa(Loaded{}));
  ca->impl_->key = std::move(key);
  ca->impl_->cert = std::move(cert);
  ca->impl_->pem = pem_of(ca->impl_->cert.get());
  return ca;
}

// Leaves key, certificate and PEM empty; from_pem() fills all three before handing the object out.
TestCa::TestCa(Loaded) : impl_(std::make_unique<Impl>()) {}

namespace {
std::atomic<const TestCa*> shared_override{nullptr};
}  // namespace

// The override is looked up on each call, so references returned earlier still point to the
// previous authority.
const TestCa& TestCa::shared() {
  if (const TestCa* ca = shared_override.load()) return *ca;
  static const TestCa ca("Test CA (shared)");
  return ca;
}

// The pointer is not owned; null brings back the built-in authority.
void TestCa::set_shared(const TestCa* ca) { shared_override.store(ca); }

std::string TestCa::key_pem() const { return pem_of(impl_->key.get()); }

const std::string& TestCa::cert_pem() const { return impl_->pem; }

IssuedCertificate TestCa::issue(const std::vector<std::string>& names) const {
  Key key = new_key();
  Cert cert = new_certificate(key.get(), names.empty() ? "test server" : names.front());
  X509* c = cert.get();
  X509* ca = impl_->cert.get();
  check(X509_set_issuer_name(c, X509_get_subject_name(ca)), "X509_set_issuer_name");
  std::string san;
  for (const auto& n : names) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(n, ec);
    if (!san.empty()) san += ",";
    san += (ec ? "DNS:" : "IP:") + n;
  }
  if (!san.empty()) add_extension(c, ca, NID_subject_alt_name, san);
  add_extension(c, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(c, ca, NID_key_usage, "critical,digitalSignature");
  add_extension(c, ca, NID_ext_key_usage, "serverAuth");
  // With "always", OpenSSL fails, and so check() aborts, if the authority has no subject key
  // identifier.
  add_extension(c, ca, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(c, impl_->key.get(), EVP_sha256()), "X509_sign");

  IssuedCertificate out;
  out.cert_pem = pem_of(c);
  out.key_pem = pem_of(key.get());
  out.chain_pem = out.cert_pem + impl_->pem;
  return out;
}

}  // namespace test_support
