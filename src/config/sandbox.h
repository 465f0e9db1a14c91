// The sandbox build: a build configured with LORVEK_SANDBOX_DIR reaches the suite's hosts on
// loopback, where tools/sandbox serves them, and trusts the sandbox's own authority. Every other
// build compiles this to nothing: `enabled` is false and `apply` leaves the options alone.
//
// The running sandbox publishes in that folder "ca.pem" (its authority), "hosts" ("host port" a
// line), "proxy" (its CONNECT proxy, for the web views) and "leaf-<port>.pem" (the certificate
// of the server on that port). They are read once, at the first use; when the sandbox is not
// running there is no mapping, and the suite's hosts (under a test domain) do not resolve. The
// folder also keeps "release.pub", the public key of the releases the sandbox signs: a sandbox
// build trusts that key for its updates in place of the build's own (config::updater()).
//
//   auto options = upload::http_client_options();
//   config::sandbox::apply(options);                 // before Client::create
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/http/client.h"
#include "config/build_settings.h"

namespace config::sandbox {

inline constexpr bool enabled = !build::SANDBOX_DIR.empty();

// Adds the sandbox's authority to `options.extra_ca_pem` and its hosts to `options.connect_to`.
void apply(base::http::ClientOptions& options);

// What a web view needs: the proxy address ("http://127.0.0.1:PORT", empty without a running
// sandbox) and, for each host, the certificate its server presents (PEM).
struct Web {
  std::string proxy;
  std::vector<std::pair<std::string, std::string>> certificates;  // host → PEM
};
const Web& web();

// Base64 of the sandbox's release public-key file (the form of the build setting
// LORVEK_UPDATER_PUBKEY); empty in other builds or before the sandbox made its key.
std::string release_key();

}  // namespace config::sandbox
