// A certificate authority made at test time, and the leaf certificates it signs.
//
//   const auto& ca = test_support::TestCa::shared();          // one per test process
//   auto leaf = ca.issue({"account.suite.test", "127.0.0.1"});
//   options.extra_ca_pem = ca.cert_pem();                     // trusted by that client only
//
// Keys are EC P-256, made fresh by each `TestCa` (a few milliseconds), never written to disk.
// Certificates are valid from one hour ago for two days.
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
  explicit TestCa(std::string common_name = "Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority that test servers use unless told otherwise.
  static const TestCa& shared();

  // The CA certificate, PEM.
  const std::string& cert_pem() const;

  // A server certificate whose subject alternative names are `names`: IP literals
  // ("127.0.0.1", "::1") become IP entries, the others DNS entries. Aborts on an OpenSSL
  // failure (tests only).
  IssuedCertificate issue(const std::vector<std::string>& names) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
