// The journal is rewritten whole after every change: how much that costs as it grows (one
// entry a minute of audio; 120 entries is a two-hour meeting), and what the two flushes of a
// durable save cost on the folder's file system.
#include <filesystem>

#include <benchmark/benchmark.h>

#include "base/uuid/uuid.h"
#include "journal/format.h"
#include "journal/journal.h"
#include "journal/private_file.h"

namespace {

namespace fs = std::filesystem;

journal::RecordingJournal record_with(int segments) {
  journal::RecordingJournal r;
  r.client_upload_id = base::uuid::Uuid::v4();
  r.title = "Réunion d'équipe — point hebdomadaire";
  r.started_at = base::time::parse_rfc3339("2025-03-04T09:15:00.120Z").value();
  r.consent = {r.started_at, "remote_informed"};
  r.upload_id = "up_123";
  for (int i = 0; i < segments; ++i)
    r.segments.push_back({static_cast<std::uint32_t>(i), std::string(64, 'a'), 1'000'000, 60'000,
                          journal::SegmentState::Acked});
  return r;
}

void BM_SerializeJournal(benchmark::State& state) {
  const auto r = record_with(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(journal::serialize_journal(r));
}
BENCHMARK(BM_SerializeJournal)->Arg(0)->Arg(120)->Arg(600);

void BM_ParseJournal(benchmark::State& state) {
  const std::string text = journal::serialize_journal(record_with(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(journal::parse_journal(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseJournal)->Arg(0)->Arg(120)->Arg(600);

// A save as the recorder makes it: encode, stage, fsync, rename, fsync the folder.
void BM_SaveJournal(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() /
                       ("bench_journal_" + base::uuid::Uuid::v4().to_string());
  fs::create_directories(dir);
  journal::Journal j;
  j.dir = dir;
  j.record = record_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!j.save()) state.SkipWithError("save failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveJournal)->Arg(0)->Arg(120)->Unit(benchmark::kMicrosecond);

}  // namespace
