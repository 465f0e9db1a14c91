/*
 * Measures JSON parsing and printing, an RFC 3339 round trip and UTF-8 validation. The JSON cases
 * share one generated document, whose size grows with the number of segments, and build it before
 * the timed loop. Strict parsing and nlohmann's parser run on the same sizes, so their difference
 * can be read off row by row.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "base/json/json.h"
#include "base/text/utf8.h"
#include "base/time/rfc3339.h"

namespace {

using base::json::Json;

// A journal-like document: a few scalar members and a list of segment entries.
std::string journal_text(int segments) {
  Json j = Json::object();
  j["version"] = 1;
  j["client_upload_id"] = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  j["title"] = "Réunion d'équipe — point hebdomadaire";
  j["started_at"] = "2025-03-04T09:15:00.120Z";
  j["consent"] = {{"mode", "all"}, {"confirmed_at", "2025-03-04T09:14:58Z"}};
  Json list = Json::array();
  // Each pair with a string first becomes a member, so the braces append one object per segment
  // and not a nested array.
  for (int i = 0; i < segments; ++i)
    list.push_back({{"index", i},
                    {"file", "segment-" + std::to_string(i) + ".m4a"},
                    {"sha256", std::string(64, 'a')},
                    {"duration_ms", 60000},
                    {"state", "acked"}});
  j["segments"] = std::move(list);
  j["upload_id"] = nullptr;
  j["capture_finished"] = false;
  j["outcome"] = nullptr;
  return base::json::dump_pretty(j);
}

void BM_JsonParseStrict(benchmark::State& state) {
  std::string text = journal_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(base::json::parse_strict(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonParseStrict)->Arg(1)->Arg(120)->Arg(2000);

// nlohmann's own parser on the same text, for the cost of the duplicate check.
void BM_JsonParseNlohmann(benchmark::State& state) {
  std::string text = journal_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonParseNlohmann)->Arg(1)->Arg(120)->Arg(2000);

void BM_JsonDumpPretty(benchmark::State& state) {
  // Parsed once, outside the timing, so the loop measures printing alone. Dereferencing the result
  // relies on journal_text giving text that the strict parser accepts.
  Json j = *base::json::parse_strict(journal_text(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(base::json::dump_pretty(j));
}
BENCHMARK(BM_JsonDumpPretty)->Arg(120);

void BM_Rfc3339RoundTrip(benchmark::State& state) {
  auto t = base::time::now_utc();
  // The time is taken once, so every iteration formats and parses the same instant.
  for (auto _ : state) benchmark::DoNotOptimize(base::time::parse_rfc3339(base::time::format_z(t)));
}
BENCHMARK(BM_Rfc3339RoundTrip);

void BM_Utf8Validate(benchmark::State& state) {
  // The phrase mixes sequences of one to four bytes. It takes 34 bytes, so the loop stops after
  // 1928 copies, at 65552 bytes, the first multiple not below 64 KiB.
  std::string text;
  while (text.size() < (64 << 10)) text += "Réunion d'équipe — point 😀 ";
  for (auto _ : state) benchmark::DoNotOptimize(base::text::is_valid_utf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Utf8Validate);

}  // namespace
