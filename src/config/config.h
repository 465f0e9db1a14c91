// The build-time settings of the application: identity, version, the window `main`, the
// content policy of the local pages, which pages may call which commands, the self-updater and
// the suite's addresses. Everything here is compiled in; nothing is read from a file or the
// environment, and nothing changes while the program runs.
//
//   if (auto ok = config::check(); !ok) fail(ok.error());        // once, when the context is built
//   auto base = base::url::Url::parse(config::LORVEK_BASE);
//   if (!config::admits(command, window_label, page_origin)) refuse();
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/semver/semver.h"
#include "config/build_settings.h"

namespace config {

// ---------------------------------------------------------------------------------------------
// Identity

inline constexpr std::string_view PRODUCT_NAME = "Morvelin";
inline constexpr std::string_view IDENTIFIER = "com.morvelin.desktop";  // bundle identifier
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Morvelin pour le bureau";
inline constexpr std::string_view PACKAGE_NAME = "morvelin-lorvek";
inline constexpr std::string_view PACKAGE_AUTHORS = build::PUBLISHER;

// The application version as text ("1.0.11"), a semantic version.
inline constexpr std::string_view VERSION = build::VERSION;

// The platform word that the servers see ("macos"): in the client identification, the shell
// header and the `min_shell` key of the suite configuration.
inline constexpr std::string_view PLATFORM_WORD = build::PLATFORM_WORD;

// VERSION parsed. The build refuses a version that is not a semantic version, so this cannot
// fail in a built program; check() says so once at start.
const base::semver::Version& version();

// Verifies the settings that the program relies on being well formed: the version parses as a
// semantic version, the base addresses and the update endpoint are https. Gives a one-line
// description of the first fault. Run once when the application context is built; a failure
// stops the start.
std::expected<void, std::string> check();

// ---------------------------------------------------------------------------------------------
// The suite's addresses, all derived from one suite domain unless set one by one.

inline constexpr std::string_view SUITE_DOMAIN = build::SUITE_DOMAIN;
// https origins without a path and without a trailing slash.
inline constexpr std::string_view ACCOUNT_BASE =
    build::ACCOUNT_BASE;                                             // account service, ID-token issuer
inline constexpr std::string_view LORVEK_BASE = build::LORVEK_BASE;  // Lorvek web application
inline constexpr std::string_view STORAGE_BASE = build::STORAGE_BASE;  // file-storage server
inline constexpr std::string_view UPDATE_HOST = build::UPDATE_HOST;    // serves the release manifest

// A test build trusts the test CA and reaches the suite's hosts through the test servers' proxy.
inline constexpr bool TEST_BUILD = build::TEST_BUILD;

// ---------------------------------------------------------------------------------------------
// How the program names itself to the servers.

// Template of the client identification towards the Lorvek web application, filled with the
// version and the platform word.
inline constexpr std::string_view LORVEK_CLIENT_TEMPLATE = "lorvek-desktop/{} ({})";
// "lorvek-desktop/1.0.11 (macos)": the user agent and the `Morvelin-Client` header towards the
// Lorvek web application.
std::string_view lorvek_client();

// The device name that the recorder's browser sign-in sends.
inline constexpr std::string_view DEVICE_NAME = "Morvelin Lorvek (Mac)";

// Headers of every request to the account service and to the product hosts.
inline constexpr std::string_view SHELL_HEADER = "morvelin-shell";
inline constexpr std::string_view INSTALLATION_HEADER = "morvelin-installation";
inline constexpr std::string_view CONTRACT_HEADER = "morvelin-contract";
inline constexpr std::string_view CONTRACT = "1";
// Value of `morvelin-shell`: "macos/1.0.11".
std::string_view shell_header_value();

// User agent of the product web views: a Safari user agent, then
// "MorvelinShell/1.0.11 (macos; contract 1)".
std::string_view product_user_agent();

// User agent towards the file-storage server.
inline constexpr std::string_view STORAGE_USER_AGENT = "Morvelin Desktop (macOS)";

// ---------------------------------------------------------------------------------------------
// The local web UI's origin. The shell serves the embedded files under one custom URI scheme,
// registered secure and CORS-enabled; no plain-http origin is served.

inline constexpr std::string_view LOCAL_SCHEME = "morvelin";
inline constexpr std::string_view LOCAL_HOST = "localhost";
inline constexpr std::string_view LOCAL_ORIGIN = "morvelin://localhost";

// Whether a page at this scheme and host (as a URL parser gives them: lower case) is one of the
// application's own pages. Port, path, query and fragment do not matter.
constexpr bool is_local(std::string_view scheme, std::string_view host) {
  return scheme == LOCAL_SCHEME && host == LOCAL_HOST;
}

// ---------------------------------------------------------------------------------------------
// The window `main`, the one entry of the window list. Sizes are logical pixels.

enum class TitleBarStyle {
  Visible,      // the system's own title bar
  Transparent,  // drawn transparent over the window's background
  Overlay,      // transparent, and the content extends under it; the window buttons stay
};

// The window's background material and when it shows as active.
struct WindowEffects {
  std::string_view effect;  // "sidebar"
  std::string_view state;   // "followsWindowActiveState"
};

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // the entry page, a path inside the local origin
  std::string_view title;
  double width;
  double height;
  double min_width;
  double min_height;
  bool center;  // placed at the centre of the screen when first shown
  bool create;  // false: the set-up step builds the window from this entry, the shell does not
  TitleBarStyle title_bar_style;
  bool hidden_title;  // no title text is drawn
  bool transparent;   // the window and its web view draw no opaque background of their own
  WindowEffects effects;
  // The height of the title bar that the page reserves for the window buttons.
  double title_bar_height;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool decorations;
  bool focus;
  bool visible;
  bool drag_drop_enabled;
  bool fullscreen;
  bool maximized;
  bool always_on_top;
  bool skip_taskbar;
  bool incognito;
  bool zoom_hotkeys_enabled;
};

inline constexpr std::string_view MAIN_LABEL = "main";

inline constexpr std::array<WindowConfig, 1> WINDOWS = {{
    {
        .label = MAIN_LABEL,
        .url = "index.html",
        .title = PRODUCT_NAME,
        .width = 1180,
        .height = 760,
        .min_width = 900,
        .min_height = 600,
        .center = true,
        .create = false,
        .title_bar_style = TitleBarStyle::Overlay,
        .hidden_title = true,
        .transparent = true,
        .effects = {.effect = "sidebar", .state = "followsWindowActiveState"},
        .title_bar_height = 38,
        .resizable = true,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .decorations = true,
        .focus = true,
        .visible = true,
        .drag_drop_enabled = true,
        .fullscreen = false,
        .maximized = false,
        .always_on_top = false,
        .skip_taskbar = false,
        .incognito = false,
        .zoom_hotkeys_enabled = false,
    },
}};

// The window `main`: the first entry of WINDOWS.
constexpr const WindowConfig& main_window() { return WINDOWS[0]; }

// ---------------------------------------------------------------------------------------------
// Content security policy of the local pages.

// The policy text, eleven directives separated by "; ":
//   default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self';
//   img-src 'self' data:; connect-src ipc:; object-src 'none'; base-uri 'none';
//   form-action 'none'; frame-ancestors 'none'; frame-src 'none'
// The last one keeps every frame out of the local pages: the UI has none, and the bridge
// judges a call by the top page's origin.
// Each entry of `script_hashes` ("sha256-…", without quotes) is added to script-src as
// "'sha256-…'", for scripts that the shell itself puts into the page. The command bridge is a
// script-message handler, which the policy does not govern, so connect-src opens nothing but
// the "ipc:" scheme.
std::string content_security_policy(std::span<const std::string_view> script_hashes = {});

// ---------------------------------------------------------------------------------------------
// Command permissions. A call from a web view is admitted only when its command is granted, the
// web view's window is labelled `main` and the calling page is on the local origin; the command
// bridge refuses any other call before a handler runs.

// The application's own commands.
inline constexpr std::array<std::string_view, 15> APP_COMMANDS = {
    "cancel_sign_in",  "check_update",          "delete_recording", "get_state",
    "open_account",    "open_privacy_settings", "open_lorvek",      "restart_to_update",
    "retry_uploads",   "set_tray_locale",       "sign_in",          "sign_out",
    "start_recording", "stop_recording",        "suite_action",
};

// The shell's own commands that the local pages may call: listening to an event, ending that,
// and dragging the window from a drag region.
inline constexpr std::string_view LISTEN_COMMAND = "plugin:event|listen";
inline constexpr std::string_view UNLISTEN_COMMAND = "plugin:event|unlisten";
inline constexpr std::string_view DRAG_COMMAND = "plugin:window|start_dragging";

// One grant: a command, to windows of this label, to pages of this origin.
struct CommandGrant {
  std::string_view command;
  std::string_view window_label;
  std::string_view origin;
};

// The 18 grants: the application's commands, then the three shell commands.
std::span<const CommandGrant> command_grants();

// Whether a call of `command` from a page of `page_origin` ("scheme://host", as LOCAL_ORIGIN is
// written) in a web view whose window is labelled `window_label` is admitted. Exact, case-
// sensitive comparisons; no pattern, no scope.
bool admits(std::string_view command, std::string_view window_label, std::string_view page_origin);

// ---------------------------------------------------------------------------------------------
// Self-updater.

struct UpdaterConfig {
  // The release manifest: UPDATE_HOST followed by "/desktop/latest.json", always https.
  std::string_view endpoint;
  // The base64 text of the two-line minisign public-key file (152 characters) that release
  // signatures must verify against. Empty when the build was given none: then no release can be
  // verified and every update is refused. The sandbox build has the sandbox's key in its place
  // (config/sandbox.h).
  std::string_view pubkey;
  // A release signature must name the version it was made for.
  bool require_signed_version;
};

inline constexpr std::string_view UPDATE_MANIFEST_PATH = "/desktop/latest.json";

const UpdaterConfig& updater();

}  // namespace config
