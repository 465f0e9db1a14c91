// Starting the application at login: an XDG autostart entry, the file
// "$XDG_CONFIG_HOME/autostart/com.morvelin.desktop.desktop" ("~/.config" when the variable is
// unset, empty or relative), that runs the executable the process started from
// (running_executable(), read once at the start, so that an update's swap of the bundle
// before the restart does not change it). A process-wide flag says
// whether it is in place; it is read from disk once and again after every toggle, so the
// tray reads it on every refresh without touching the disk.
//
//   if (platform::login_item::cached()) ...      // any thread, a plain atomic read
//   platform::login_item::toggle();              // main thread: written or removed
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::login_item {

// The entry's label: the application's identifier, which names the file.
inline constexpr std::string_view kLabel = "com.morvelin.desktop";

// The entry's file, or nothing when neither XDG_CONFIG_HOME nor a home folder gives one.
std::optional<std::filesystem::path> entry_path();

// The entry's text for an executable: the program as the one quoted argument of Exec, with
// the Desktop Entry escapes ("\"", "`", "$" and "\" escaped inside the quotes, "%" doubled,
// then backslashes doubled as every string value needs). Nothing for a path with a control
// character, which a value cannot hold.
std::optional<std::string> desktop_entry(std::string_view executable);

// Whether `text` is an entry of the application that starts at login: its [Desktop Entry]
// group is of type Application, its Exec's program is `executable`, and it is neither
// Hidden=true nor X-GNOME-Autostart-enabled=false.
bool entry_is_ours(std::string_view text, std::string_view executable);

// Whether the entry is in place and is the application's (entry_is_ours with the running
// executable); false when it cannot be read.
bool query();

// Removes the entry when the flag is on; writes it (through a temporary twin renamed onto it,
// the folder created first) when off. Then sets the flag from query(). Never fails; without
// an entry path it changes nothing.
void toggle();

// The flag: computed once by the first call, then as the last toggle left it.
bool cached();

}  // namespace platform::login_item
