/*
 * Exercises the logger registry, first without a sink, then with a stream sink and with the
 * in-memory capture. The registry is shared by the whole process, so each test has to take its
 * sink off and restore the level, or the checks for switched-off loggers would fail.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "base/log/capture.h"
#include "base/log/log.h"

namespace base::log {
namespace {

// Counts how often a value is formatted, to see whether a switched-off logger does any work.
struct Counted {
  // A pointer, so the count survives copying and can be raised through a const reference.
  int* count;
};

}  // namespace
}  // namespace base::log

// The specialization must be declared outside base::log and before the first use of Counted as a
// log argument, hence the namespace closed and reopened around it.
template <>
struct fmt::formatter<base::log::Counted> : fmt::formatter<int> {
  auto format(const base::log::Counted& c, fmt::format_context& ctx) const {
    ++*c.count;
    return fmt::formatter<int>::format(*c.count, ctx);
  }
};

namespace base::log {
namespace {

TEST(Log, one_logger_per_target_and_nothing_written_without_a_sink) {
  auto a = logger("lorvek_desktop_lib::app");
  EXPECT_EQ(a, logger("lorvek_desktop_lib::app"));
  EXPECT_NE(a, logger("lorvek_desktop_lib::upload::queue"));
  EXPECT_EQ(a->name(), "lorvek_desktop_lib::app");
  EXPECT_EQ(spdlog::get("lorvek_desktop_lib::app"), a);

  int formatted = 0;
  a->error("{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(a->level(), spdlog::level::off);
}

TEST(Log, an_installed_sink_sees_every_target_present_and_future_at_its_level) {
  auto early = logger("lorvek_desktop_lib::early");
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // The pattern prints logger name, level and message, separated by bars.
  sink->set_pattern("%n|%l|%v");
  auto old_level = level();
  install_sink(sink);
  early->info("démarrage");
  early->debug("below the level");
  logger("lorvek_desktop_lib::late")->warn("écriture impossible : {}", 5);
  EXPECT_EQ(out.str(),
            "lorvek_desktop_lib::early|info|démarrage\nlorvek_desktop_lib::late|warning|écriture "
            "impossible : 5\n");
  set_level(spdlog::level::debug);
  early->debug("now shown");
  EXPECT_NE(out.str().find("now shown"), std::string::npos);
  // The sink writes to the local `out`, and the registry outlives this test, so it must come off
  // first.
  remove_sink(sink);
  set_level(old_level);
  early->error("after removal");
  EXPECT_EQ(out.str().find("after removal"), std::string::npos);
  EXPECT_EQ(early->level(), spdlog::level::off);
}

TEST(Log, capture_records_messages_from_many_threads) {
  LogCapture logs;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread makes its own logger, so creation runs concurrently with logging; 4 threads
      // with 100 messages give the 400 records.
      auto l = logger("lorvek_desktop_lib::t" + std::to_string(t));
      for (int i = 0; i < 100; ++i) l->trace("message {}", i);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(logs.records().size(), 400u);
  EXPECT_TRUE(logs.contains(spdlog::level::trace, "lorvek_desktop_lib::t2", "message 99"));
  // The level must match exactly; a trace record does not count as debug.
  EXPECT_FALSE(logs.contains(spdlog::level::debug, "lorvek_desktop_lib::t2", "message 99"));
  logs.clear();
  EXPECT_TRUE(logs.records().empty());
}

TEST(Log, capture_restores_the_previous_state) {
  auto l = logger("lorvek_desktop_lib::restore");
  {
    LogCapture logs(spdlog::level::warn);
    l->info("not kept");
    l->warn("kept");
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].message, "kept");
  }
  // The configured level is back at its default, while the logger itself is off because no sink
  // remains.
  EXPECT_EQ(level(), spdlog::level::info);
  EXPECT_EQ(l->level(), spdlog::level::off);
}

}  // namespace
}  // namespace base::log
