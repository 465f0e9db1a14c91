// A sink that keeps log records in memory, for tests that check what was logged.
//
//   base::log::LogCapture logs;                 // installed on every logger until destroyed
//   do_something();
//   EXPECT_TRUE(logs.contains(spdlog::level::warn, "lorvek_desktop_lib::app", "échec"));
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace base::log {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  // Installs itself and sets the level to `level` (trace: everything); the destructor takes
  // it off and puts the previous level back.
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // True when some record has this level and target and a message containing `fragment`.
  bool contains(spdlog::level::level_enum level, std::string_view target,
                std::string_view fragment) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum previous_level_;
};

}  // namespace base::log
