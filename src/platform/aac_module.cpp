// Loading of the encoder's module (aac_encoder.cpp, built as morvelin-aac.so) at the first
// encoder asked for: beside the executable as installed, else where the build put it.
#include "platform/aac_encoder.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace platform {
namespace {

namespace fs = std::filesystem;

using Open = capture::AacEncoder* (*)(std::uint32_t, std::uint16_t, std::string*);

constexpr const char* kModuleName = "morvelin-aac.so";

struct Module {
  Open open = nullptr;
  std::string error;
};

// Loaded once and never unloaded: the encoders it made may outlive any caller.
const Module& module() {
  static const Module loaded = [] {
    Module m;
    std::vector<fs::path> places;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) places.push_back(self.parent_path() / kModuleName);
#ifdef LORVEK_AAC_MODULE
    places.emplace_back(LORVEK_AAC_MODULE);
#endif
    for (const fs::path& place : places) {
      if (!fs::is_regular_file(place, ec)) continue;
      void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = ::dlerror();
        m.error = why != nullptr ? why : place.string();
        continue;
      }
      m.open = reinterpret_cast<Open>(::dlsym(handle, "morvelin_aac_encoder_open"));
      if (m.open != nullptr) return m;
      m.error = place.string() + " : point d'entrée absent";
    }
    if (m.error.empty()) m.error = kModuleName;
    return m;
  }();
  return loaded;
}

}  // namespace

std::expected<std::unique_ptr<capture::AacEncoder>, std::string> LibavAacEncoder::create(
    std::uint32_t sample_rate, std::uint16_t channels) {
  const Module& m = module();
  if (m.open == nullptr) return std::unexpected("module AAC introuvable : " + m.error);
  std::string error;
  std::unique_ptr<capture::AacEncoder> e(m.open(sample_rate, channels, &error));
  if (!e) return std::unexpected(std::move(error));
  return e;
}

}  // namespace platform

namespace capture {

std::expected<std::unique_ptr<AacEncoder>, std::string> platform_encoder() {
  return platform::LibavAacEncoder::create(48000, 2);
}

}  // namespace capture
