#include "shell/web_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace shell {

// Without a graphics device GL is a software rasteriser, and the engine's accelerated
// compositing through it costs more than painting by the processor: some 100 MiB for the first
// web process and 60 MiB for each further one (the rasteriser's code, buffers and threads), and
// twice the processor time or more on an animated page.
bool gpu_rendering_available() {
  static const bool available = [] {
    if (const char* s = std::getenv("LIBGL_ALWAYS_SOFTWARE"); s && *s && std::string_view(s) != "0")
      return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
      if (!entry.path().filename().string().starts_with("renderD")) continue;
      const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
    }
    return false;
  }();
  return available;
}

}  // namespace shell
