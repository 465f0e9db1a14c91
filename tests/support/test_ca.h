// A certificate authority made at test time, and the leaf certificates it signs.
//
//   const auto& ca = test_support::TestCa::shared();          // one per test process
//   auto leaf = ca.issue({"account.suite.test", "127.0.0.1"});
//   options.extra_ca_pem = ca.cert_pem();                     // trusted by that client only
//
// Keys are EC P-256, made fresh by each `TestCa` (a few milliseconds); only a program that asks
// for `key_pem()` writes one anywhere. Certificates are valid from one hour ago for two days (an
// authority for as many days as it is made with).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace test_support {

struct IssuedCertificate {
  std::string cert_pem;   // the leaf certificate
  std::string key_pem;    // its private key (PKCS#8)
  std::string chain_pem;  // the leaf followed by the CA certificate
};

class TestCa {
 public:
  // A fresh authority with its own key: a second `TestCa` is not trusted by clients that
  // trust the first.
  explicit TestCa(std::string common_name = "Test CA", int valid_days = 2);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // An authority kept from an earlier run: its certificate and key as `cert_pem()` and
  // `key_pem()` gave them. Null when they do not parse, do not match, or the certificate
  // expires within a day.
  static std::unique_ptr<TestCa> from_pem(const std::string& cert_pem, const std::string& key_pem);

  // The authority that test servers use unless told otherwise.
  static const TestCa& shared();
  // Makes `ca` the one that shared() gives from now on (a long-lived program that keeps its
  // authority on disk). Call it before any server starts; `ca` must outlive them.
  static void set_shared(const TestCa* ca);

  // The CA certificate, PEM.
  const std::string& cert_pem() const;
  // Its private key, PEM (PKCS#8), for keeping the authority on disk.
  std::string key_pem() const;

  // A server certificate whose subject alternative names are `names`: IP literals
  // ("127.0.0.1", "::1") become IP entries, the others DNS entries. Aborts on an OpenSSL
  // failure (tests only).
  IssuedCertificate issue(const std::vector<std::string>& names) const;

 private:
  struct Loaded {};
  explicit TestCa(Loaded);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
