// The system's font configuration (its configuration files and font cache), read on a thread of
// its own as soon as the application object exists. The first text that GTK lays out (the
// window's title-bar controls and menu bar) would otherwise wait for it on the main thread,
// after the display is open; reading it meanwhile takes that wait off the first frame. The
// library is safe to initialise from any thread, and a later reader finds it ready.
#pragma once

#include <thread>

namespace shell {

class FontWarmup {
 public:
  FontWarmup();
  // Waits for the reading to end (a few milliseconds at most): a program that ends early
  // does not leave it running.
  ~FontWarmup();
  FontWarmup(const FontWarmup&) = delete;
  FontWarmup& operator=(const FontWarmup&) = delete;

 private:
  std::thread thread_;
};

}  // namespace shell
