// The writer half of the journal crash test: records fake recordings into a recordings folder
// as fast as it can, the way the recorder and the upload code change their journals, until it
// is killed. It writes one byte to standard output once it is under way.
//
//   journal_crash_writer ROOT SEED
//
// Every segment is random bytes whose SHA-256 goes into the journal, so that a reader can
// check each listed segment against its entry. Beside the recordings it rewrites ROOT/../
// account.json, whose text carries its own length and hash. Any failed write ends the process
// with status 2, and the parent reports it.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "base/crypto/sha256.h"
#include "base/time/rfc3339.h"
#include "journal/journal.h"
#include "journal/private_file.h"

namespace {

template <class R>
void must(const R& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
    std::_Exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: journal_crash_writer ROOT SEED\n");
    return 64;
  }
  const std::filesystem::path root = argv[1];
  std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };

  bool announced = false;
  for (std::uint64_t n = 0;; ++n) {
    const auto now = base::time::now_utc();
    std::optional<std::string> org, subject;
    if (chance(30)) {
      org = fmt::format("org-{}", rng() % 1000);
      subject = fmt::format("sub-{}", rng() % 1000);
    }
    auto created = journal::Journal::create_for_org(root, fmt::format("Réunion « {} »\t#{}", n, rng()),
                                                    now, journal::Consent{now, "remote_informed"}, org,
                                                    subject);
    must(created, "create_for_org");
    journal::Journal& j = *created;
    if (!announced) {
      (void)!::write(STDOUT_FILENO, "r", 1);
      announced = true;
    }

    const std::uint32_t segments = static_cast<std::uint32_t>(rng() % 6);
    for (std::uint32_t i = 0; i < segments; ++i) {
      std::vector<std::uint8_t> bytes(1 + rng() % (96 * 1024));
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      must(j.write_segment(i, bytes, base::crypto::sha256_hex(bytes), 60'000 - rng() % 100),
           "write_segment");

      // What the synchronisation does meanwhile: an upload id, then segments sent and acked,
      // one save per change.
      if (!j.record.upload_id && chance(50)) {
        j.record.upload_id = fmt::format("up_{}", rng());
        must(j.save(), "save upload_id");
      }
      for (auto& e : j.record.segments) {
        if (e.state == journal::SegmentState::Acked || !chance(40)) continue;
        e.state = e.state == journal::SegmentState::Written ? journal::SegmentState::Sent
                                                            : journal::SegmentState::Acked;
        must(j.save(), "save state");
      }
    }
    j.record.capture_finished = true;
    must(j.save(), "save capture_finished");
    if (chance(30)) {
      j.record.outcome =
          journal::Outcome::finalized(fmt::format("rec_{}", n), fmt::format("/meetings/rec_{}", n));
      must(j.save(), "save finalized");
    } else if (chance(30)) {
      j.record.outcome = journal::Outcome::failed("upload_expired");
      must(j.save(), "save failed");
    }

    // A small private file of the application, rewritten in place.
    std::string payload(rng() % 4096, 'x');
    for (auto& c : payload) c = static_cast<char>('a' + rng() % 26);
    must(journal::write_private_atomic(
             root.parent_path() / "account.json",
             fmt::format("{}:{}:{}", payload.size(), base::crypto::sha256_hex(payload), payload)),
         "write account.json");
  }
}
