/*
 * Keeps one autostart file in step with an on/off flag. toggle() branches on cached(), changes the
 * file, then stores what query() reads back, so the flag tells what is on disk and not what was
 * attempted. query() needs a path, the executable and a readable file, and gives false when one is
 * missing. desktop_entry() and the readers unescape_value() and first_argument() mirror each
 * other: a change to the escaping on one side needs the same change on the other.
 */
#include "platform/login_item.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/text/utf8.h"
#include "platform/updater.h"

namespace platform::login_item {

namespace fs = std::filesystem;

namespace {

// Atomic because cached() may read it on one thread while toggle() stores on another. g_once
// guards the first computation alone; toggle() calls cached() before its own store, so that
// computation cannot later overwrite a toggle's result.
std::atomic<bool> g_flag{false};
std::once_flag g_once;

// The program as it was installed when the process started: after an update has swapped the
// bundle, the process's own link names the old copy, moved aside or deleted.
std::optional<std::string> executable_path() {
  const auto& p = running_executable();
  if (!p) return std::nullopt;
  std::string s = p->string();
  // The decoded text is dropped: the call serves as a check. A path it rejects counts as no
  // executable, so query() gives false and toggle() writes nothing.
  if (!base::text::decode_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(out).str();
  if (!base::text::decode_utf8(text)) return std::nullopt;
  return text;
}

// A trailing '\r' goes too, so files with "\r\n" line ends parse alike. The result is a view into
// the caller's text.
std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The string-value escapes of the Desktop Entry format: \s \n \t \r \\.
std::string unescape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, so a hand-written \$ reaches first_argument()
      // intact and is resolved there.
      default: out += '\\'; out += v[i];
    }
  }
  return out;
}

// The first argument of an (unescaped) Exec value, with "%%" read as "%".
std::optional<std::string> first_argument(std::string_view exec) {
  std::string arg;
  std::size_t i = 0;
  while (i < exec.size() && exec[i] == ' ') ++i;
  if (i < exec.size() && exec[i] == '"') {
    for (++i;; ++i) {
      if (i >= exec.size()) return std::nullopt;  // no closing quote
      char c = exec[i];
      if (c == '"') break;
      // Only the four characters that desktop_entry() escapes lose their backslash; before others
      // it stays.
      if (c == '\\' && i + 1 < exec.size() &&
          (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\'))
        c = exec[++i];
      arg += c;
    }
  } else {
    while (i < exec.size() && exec[i] != ' ') arg += exec[i++];
  }
  std::string out;
  for (std::size_t k = 0; k < arg.size(); ++k) {
    out += arg[k];
    // Skips the second "%" of a pair: "100%%" gives "100%", and a lone "%" stays.
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
  }
  return out;
}

}  // namespace

std::optional<fs::path> entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path dir;
  if (config != nullptr && *config != '\0' && fs::path(config).is_absolute()) {
    dir = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || !fs::path(home).is_absolute()) return std::nullopt;
    dir = fs::path(home) / ".config";
  }
  return dir / "autostart" / (std::string(kLabel) + ".desktop");
}

std::optional<std::string> desktop_entry(std::string_view executable) {
  std::string quoted = "\"";
  for (char c : executable) {
    // Where char is signed, the bytes of "é" are negative and would pass for control characters
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string exec;
  // A second pass over the finished argument, undone first when reading: "$" becomes \$ above and
  // \\$ here, and one backslash ends up as four.
  for (char c : quoted) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Morvelin\n"
         "Exec=" +
         exec +
         "\n"
         "X-Morvelin-Label=" +
         std::string(kLabel) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n"
         "Terminal=false\n";
}

bool entry_is_ours(std::string_view text, std::string_view executable) {
  bool in_group = false;
  bool application = false;
  bool off = false;
  std::optional<std::string> exec;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = trim_spaces(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Going one past the end stops the loop after a last line without a newline.
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_spaces(line.substr(0, eq));
    std::string value = unescape_value(trim_spaces(line.substr(eq + 1)));
    // For a repeated Type or Exec the last one counts, but `off` is never cleared: Hidden=true
    // followed by Hidden=false still reads as off.
    if (key == "Type")
      application = value == "Application";
    else if (key == "Exec")
      exec = value;
    else if (key == "Hidden" && value == "true")
      off = true;
    else if (key == "X-GNOME-Autostart-enabled" && value == "false")
      off = true;
  }
  if (!application || off || !exec) return false;
  auto program = first_argument(*exec);
  return program && *program == executable;
}

bool query() {
  auto path = entry_path();
  if (!path) return false;
  auto exe = executable_path();
  if (!exe) return false;
  auto text = read_file(*path);
  return text && entry_is_ours(*text, *exe);
}

void toggle() {
  auto path = entry_path();
  if (!path) return;
  std::error_code ec;
  if (cached()) {
    fs::remove(*path, ec);
  } else {
    // The lambda lets a failed step return early while the query() below still runs.
    [&] {
      auto exe = executable_path();
      if (!exe) return;
      auto text = desktop_entry(*exe);
      if (!text) return;
      fs::create_directories(path->parent_path(), ec);
      if (ec) return;
      fs::path twin = *path;
      twin += ".tmp";
      {
        // The inner block closes the file before the rename, and the flush brings write errors out
        // before the check, so a short text never replaces the entry.
        std::ofstream out(twin, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << *text;
        out.flush();
        if (!out) return;
      }
      fs::rename(twin, *path, ec);
      if (ec) fs::remove(twin, ec);
    }();
  }
  g_flag = query();
}

bool cached() {
  // Threads that arrive during the first call wait for its result.
  std::call_once(g_once, [] { g_flag = query(); });
  return g_flag.load();
}

}  // namespace platform::login_item
