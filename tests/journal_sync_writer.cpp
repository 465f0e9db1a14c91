// Uploads one finished recording in one synchronisation pass to a fake Lorvek web application
// in the same process, and exits, so that a tracer can put the journal's saves, the client's
// requests and the server's receipt of each request on one time line.
//
//   journal_sync_writer ROOT SEGMENTS
//
// The server writes "request METHOD PATH\n" to standard error as each request has reached it
// whole, before it answers. Exits 0 once the upload is finalised, 2 otherwise.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "base/crypto/sha256.h"
#include "base/rt/runtime.h"
#include "base/time/rfc3339.h"
#include "journal/journal.h"
#include "support/fake_lorvek.h"
#include "upload/client.h"
#include "upload/sync.h"
#include "upload/worker.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: journal_sync_writer ROOT SEGMENTS\n");
    return 64;
  }
  const std::uint32_t segments = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto now = base::time::now_utc();
  auto created =
      journal::Journal::create_for_org(argv[1], "Réunion", now, {now, "remote_informed"}, {}, {});
  if (!created) return 2;
  for (std::uint32_t i = 0; i < segments; ++i) {
    std::vector<std::uint8_t> bytes(2048 + i);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 7 + i);
    if (!created->write_segment(i, bytes, base::crypto::sha256_hex(bytes), 60'000)) return 2;
  }
  created->record.capture_finished = true;
  if (!created->save()) return 2;
  auto journal = journal::share(std::move(*created));

  base::rt::Runtime rt({.worker_threads = 2});
  test_support::FakeLorvek lorvek;
  lorvek.set_faults([](const test_support::ServerRequest& r) {
    const std::string mark = "request " + r.method + " " + r.path + "\n";
    (void)!::write(STDERR_FILENO, mark.data(), mark.size());
    return test_support::Fault::None;
  });
  auto client = upload::UploadClient::make(lorvek.base(), "api-token", lorvek.client_options());
  if (!client) return 2;
  const auto policy = upload::worker_policy();
  auto result = rt.block_on([&] { return upload::sync_once(*client, journal, policy, true); });
  if (!result || !std::holds_alternative<upload::SyncResult::Finalized>(result->value)) {
    std::fprintf(stderr, "%s\n", result ? "not finalised" : result.error().text().c_str());
    return 2;
  }
  return 0;
}
