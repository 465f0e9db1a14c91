/*
 * Hands the sandbox's published files to the HTTP clients through apply() and to the web views
 * through web(). Both draw on one snapshot taken at the first use, so later changes in the folder
 * go unseen, whereas release_key() reads its file on each call. When `enabled` is false no file is
 * read and the results are empty.
 */
#include "config/sandbox.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/crypto/base64.h"

namespace config::sandbox {
namespace {

namespace fs = std::filesystem;

// A file that is absent or cannot be opened gives an empty string, which the callers take as "not
// published".
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Published {
  std::string ca_pem;
  std::vector<std::pair<std::string, std::uint16_t>> hosts;
  Web web;
};

const Published& published() {
  static const Published p = [] {
    Published out;
    if (!enabled) return out;
    const fs::path dir{std::string(build::SANDBOX_DIR)};
    out.ca_pem = read_text(dir / "ca.pem");
    std::istringstream lines(read_text(dir / "hosts"));
    std::string host;
    unsigned port = 0;
    std::map<unsigned, std::string> leaves;
    while (lines >> host >> port) {
      // Checked before the cast to 16 bits, which would turn 65537 into port 1.
      if (port == 0 || port > 65535) continue;
      out.hosts.emplace_back(host, static_cast<std::uint16_t>(port));
      // Hosts may share a port: two hosts on 8443 read leaf-8443.pem once and get a certificate
      // entry each. An empty result is remembered too; such hosts are still mapped but have no
      // certificate entry.
      auto [it, added] = leaves.try_emplace(port);
      if (added) it->second = read_text(dir / ("leaf-" + std::to_string(port) + ".pem"));
      if (!it->second.empty()) out.web.certificates.emplace_back(host, it->second);
    }
    std::istringstream proxy(read_text(dir / "proxy"));
    proxy >> out.web.proxy;
    return out;
  }();
  return p;
}

}  // namespace

void apply(base::http::ClientOptions& options) {
  if constexpr (!enabled) return;
  const Published& p = published();
  // Looking for the text first keeps a second apply() on the same options from adding the
  // authority twice. Hosts are treated likewise below, where a mapping the caller already set
  // wins.
  if (!p.ca_pem.empty() && options.extra_ca_pem.find(p.ca_pem) == std::string::npos)
    options.extra_ca_pem += p.ca_pem;
  for (const auto& [host, port] : p.hosts) {
    bool known = false;
    for (const auto& c : options.connect_to) known = known || c.host == host;
    if (!known) options.connect_to.push_back({host, "127.0.0.1", port});
  }
}

const Web& web() { return published().web; }

std::string release_key() {
  if constexpr (!enabled) return {};
  const std::string file = read_text(fs::path(std::string(build::SANDBOX_DIR)) / "release.pub");
  return file.empty() ? std::string() : base::crypto::base64_encode(file);
}

}  // namespace config::sandbox
