// How the recorder tells the application about a recording. Every call is made on the
// recorder thread, with no lock of the recorder held; a call must not stop the recorder it
// comes from (RecorderHandle::stop joins that very thread).
#pragma once

#include <cstdint>

#include "recorder/error.h"
#include "recorder/status.h"

namespace recorder {

class RecorderObserver {
 public:
  virtual ~RecorderObserver() = default;

  // Every 100 ms while recording.
  virtual void status(const RecorderStatus& status) = 0;
  // The segment `index` has just been stored in the journal.
  virtual void segment_written(std::uint32_t index) = 0;
  // Once, as the recorder thread's last act, however the recording ended.
  virtual void ended(const RecordingResult& result) = 0;
};

}  // namespace recorder
