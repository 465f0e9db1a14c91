#include "platform/sound_settings.h"

#include <array>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace platform {

namespace {

// Desktop entry ids, looked up in the XDG data folders like any launcher does. The list is
// fixed: nothing outside the program chooses what is started.
constexpr std::array<const char*, 9> kLaunchers = {
    "gnome-sound-panel.desktop",           // GNOME Settings, Sound
    "kcm_pulseaudio.desktop",              // KDE System Settings, Audio
    "cinnamon-settings-sound.desktop",     // Cinnamon
    "mate-volume-control.desktop",         // MATE
    "xfce4-pulseaudio-plugin.desktop",     // Xfce (mixer of the panel plug-in)
    "org.pulseaudio.pavucontrol.desktop",  // PulseAudio volume control
    "pavucontrol.desktop",
    "com.saivert.pwvucontrol.desktop",  // PipeWire volume control
    "pavucontrol-qt.desktop",
};

}  // namespace

bool open_sound_settings() {
  for (const char* id : kLaunchers) {
    GDesktopAppInfo* info = g_desktop_app_info_new(id);
    if (info == nullptr) continue;
    GError* error = nullptr;
    bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    g_object_unref(info);
    if (launched) return true;
  }
  return false;
}

}  // namespace platform
