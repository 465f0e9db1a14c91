/*
 * Collects log records in a vector by hanging a sink on the shared registry for as long as the
 * capture object lives. Construction remembers the current level before changing it, and
 * destruction undoes both steps; readers get copies made under the sink's own records lock.
 */
#include "base/log/capture.h"

#include <spdlog/sinks/base_sink.h>

#include "base/log/log.h"

namespace base::log {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() const {
    std::lock_guard lock(records_mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(records_mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(records_mutex_);
    // The message holds only views of the name and text, valid during this call, so both are
    // copied.
    records_.push_back(LogRecord{msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                                 std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  mutable std::mutex records_mutex_;
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture(spdlog::level::level_enum level)
    : sink_(std::make_shared<Sink>()), previous_level_(log::level()) {
  // Setting the level first means no record reaches the new sink under the old one.
  set_level(level);
  install_sink(sink_);
}

LogCapture::~LogCapture() {
  remove_sink(sink_);
  set_level(previous_level_);
}

std::vector<LogRecord> LogCapture::records() const { return sink_->records(); }

bool LogCapture::contains(spdlog::level::level_enum level, std::string_view target,
                          std::string_view fragment) const {
  for (const auto& r : sink_->records())
    if (r.level == level && r.target == target && r.message.find(fragment) != std::string::npos)
      return true;
  return false;
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace base::log
