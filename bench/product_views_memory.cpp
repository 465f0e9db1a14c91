// Memory of the product web views, summed over a process and all its descendants (WebKit's web
// and network processes), with 1, 2 and 4 product views open, against a baseline measured in
// the same run: a bare GTK window with as many WebKitGTK views, each on a web context of its own
// and painted as the product views are.
// Two figures (see Reading): the resident pages of the tree counted once, which does not depend
// on the rest of the machine, and the sum of the proportional set sizes (PSS), which does.
//
// Every configuration runs in a child process of its own under one private X server: the
// child starts a fake product host (the test CA, loopback) reached through a CONNECT proxy,
// opens its views on the same page, waits until they are loaded, and says so by creating a
// file; the parent then reads the child's process tree until its memory has settled, and ends
// it. Each round measures every configuration once; the table gives the median of the rounds.
//
//   bench_product_views [rounds]          # the table; default 5 rounds
//   bench_product_views --child products|bare N READY_FILE
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/product_shell.h"
#include "app/shell_desktop.h"
#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "config/config.h"
#include "shell/application.h"
#include "shell/gobject.h"
#include "shell/product_view.h"
#include "shell_display.h"
#include "suite/product_views.h"
#include "suite/store.h"
#include "support/connect_proxy.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Products with a session hand-over, each on a host of its own.
const std::vector<std::size_t> kRows = {suite::registry::CONTACTS, suite::registry::SIGNATURES,
                                        suite::registry::PUBLISHING, suite::registry::NOTES};

const suite::registry::Product& product(std::size_t i) { return suite::registry::PRODUCTS[kRows[i]]; }
std::string start_url(std::size_t i) { return "https://" + std::string(product(i).host) + "/start"; }

// A page of some substance: text, a style sheet and a script that builds a list.
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Produit</title><style>"
    "body{font:15px sans-serif;margin:0;padding:16px 24px;background:#fdfdfb}"
    "li{padding:4px 0;border-bottom:1px solid #e4e4e0}</style></head><body>"
    "<h1>Produit</h1><ul id=l></ul><script>"
    "for(let i=0;i<200;i++){const li=document.createElement('li');"
    "li.textContent='Élément '+i+' du produit';document.getElementById('l').appendChild(li);}"
    "</script></body></html>";

std::atomic<bool> g_stop{false};

template <class F>
bool pump_until(F done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (g_stop || std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// The fake product hosts and the proxy that leads to them.
struct Network {
  std::vector<std::string> hosts = [] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kRows.size(); ++i) out.emplace_back(product(i).host);
    return out;
  }();
  test_support::HttpServer server{{.names = hosts}};
  test_support::ConnectProxy proxy{[this] {
    std::map<std::string, std::uint16_t> routes;
    for (const auto& h : hosts) routes[h] = server.port();
    return routes;
  }()};

  Network() {
    server.fallback([](const test_support::ServerRequest&) {
      return test_support::Reply::text(200, kPage, "text/html; charset=utf-8");
    });
  }

  // The context reaches the hosts through the proxy and trusts the server's certificate.
  bool prepare(WebKitWebContext* context) {
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    std::string url = proxy.url();
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(url.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           settings);
    webkit_network_proxy_settings_free(settings);
    GError* error = nullptr;
    shell::GObjectPtr<GTlsCertificate> cert{
        g_tls_certificate_new_from_pem(server.certificate_pem().c_str(), -1, &error)};
    if (!cert) return false;
    for (const auto& h : hosts)
      webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), h.c_str());
    return true;
  }
};

bool loaded(WebKitWebView* view, const std::string& url) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && url == uri && !webkit_web_view_is_loading(view);
}

void ready(const fs::path& file) { std::ofstream(file) << "ready\n"; }

// The product views as the application makes them: window `main`, the product views' own
// stores, session cookies, guard and user agent.
int child_products(std::size_t n, const fs::path& ready_file, const fs::path& work) {
  Network network;
  base::rt::Runtime runtime{base::rt::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  shell::Application::Options o;
  o.app_id = "com.morvelin.benchviews.p" + std::to_string(getpid());
  o.data_stores_dir = work / "stores";
  auto app = shell::Application::create(std::move(o));
  app->set_runtime(&runtime);
  if (!app->register_instance()) return 2;
  auto window = app->create_window(config::main_window());
  if (!window) return 2;
  app::ProductShell shell(*app, std::make_shared<app::ShellDesktop>(*app));
  suite::windows::ProductWindows windows(shell, base::rt::system_clock(),
                                         shell.guard_actions([](const suite::registry::Product&) {}));
  auto size = (*window)->inner_size();
  double scale = (*window)->scale_factor();
  suite::ProductRect area{64, 38, size.width / scale - 64, size.height / scale - 38};

  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = product(i);
    auto dir = app->data_store_dir(suite::windows::store(p));
    if (!dir || !network.prepare(app->web_context_for(*dir))) return 2;
    auto cookie = p.session_cookie(
        *base::url::Url::parse(start_url(i)),
        std::string(p.session_cookie_name) + "=s" + std::to_string(i) + "; Secure; HttpOnly; Path=/");
    if (!cookie) return 2;
    std::atomic<bool> done{false};
    bool shown = false;
    std::thread waiter([&] {
      shown = bool(
          runtime.block_on(windows.show(p, *cookie, start_url(i), suite::windows::Relogin::No, area)));
      done = true;
    });
    pump_until([&] { return done.load(); }, 30s);
    waiter.join();
    if (!shown) return 3;
    const std::string label = "app-" + std::string(p.id);
    if (!pump_until(
            [&] {
              shell::WebView* v = app->web_view(label);
              return v && loaded(v->platform_view(), start_url(i));
            },
            30s))
      return 4;
  }
  pump_for(3s);
  ready(ready_file);
  while (!g_stop) pump_for(100ms);
  return 0;
}

// The baseline: a bare GTK window with as many views in a stack, each on its own context.
int child_bare(std::size_t n, const fs::path& ready_file, const fs::path& work) {
  gtk_init(nullptr, nullptr);
  Network network;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  GtkWidget* stack = gtk_stack_new();
  gtk_container_add(GTK_CONTAINER(window), stack);
  std::vector<WebKitWebView*> views;
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path data = work / ("bare-" + std::to_string(i));
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", (data / "data").c_str(),
                                        "base-cache-directory", (data / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    if (!network.prepare(context)) return 2;
    // Painted as the product views are (shell::gpu_rendering_available).
    WebKitSettings* settings = webkit_settings_new();
    if (!shell::gpu_rendering_available())
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);
    gtk_stack_add_named(GTK_STACK(stack), GTK_WIDGET(view), ("v" + std::to_string(i)).c_str());
    gtk_widget_show(GTK_WIDGET(view));
    gtk_stack_set_visible_child(GTK_STACK(stack), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, start_url(i).c_str());
    views.push_back(view);
    gtk_widget_show_all(window);
    if (!pump_until([&] { return loaded(view, start_url(i)); }, 30s)) return 4;
  }
  pump_for(3s);
  ready(ready_file);
  while (!g_stop) pump_for(100ms);
  gtk_widget_destroy(window);
  return 0;
}

// The memory of a process tree, read two ways.
//
// `pss`: the sum of the processes' proportional set sizes (smaps_rollup). A page shared with a
// process outside the tree counts only in part, so this figure moves with whatever else runs on
// the machine: another program's WebKit processes share the engine's and the GL driver's
// libraries (well over 100 MiB of them) and lower it.
//
// `tree`: every physical page that a process of the tree maps, counted once (from the page
// frame numbers in /proc/PID/pagemap, which only a privileged reader gets). It is what the tree
// costs on its own and does not depend on the rest of the machine; pages shared inside the tree
// are split between its processes for the breakdown by kind.
struct Reading {
  double pss_mib = 0;
  std::optional<double> tree_mib;
  double ui_mib = 0, web_mib = 0, network_mib = 0;  // `tree` split by kind of process
  std::size_t processes = 0;
};

// PSS in KiB of one process (0 when it is gone).
std::uint64_t pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

// The page frame numbers of the resident pages of one process; none when they cannot be read
// (an unprivileged reader sees them as zero).
std::optional<std::vector<std::uint64_t>> frames(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream smaps(dir + "/smaps");
  const int fd = ::open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !smaps) {
    if (fd >= 0) ::close(fd);
    return std::vector<std::uint64_t>{};  // gone
  }
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::uint64_t> out;
  std::vector<std::uint64_t> entries(8192);
  bool any_frame = false, any_present = false;
  std::uint64_t from = 0, to = 0;
  auto scan = [&] {
    for (std::uint64_t first = from / page; first < to / page;) {
      const std::uint64_t count = std::min<std::uint64_t>(entries.size(), to / page - first);
      const ssize_t got = ::pread(fd, entries.data(), count * 8, static_cast<off_t>(first * 8));
      if (got <= 0) return;
      for (ssize_t i = 0; i < got / 8; ++i) {
        const std::uint64_t e = entries[i];
        if (!(e >> 63)) continue;  // not present (swapped pages are not resident)
        any_present = true;
        const std::uint64_t pfn = e & ((std::uint64_t{1} << 55) - 1);
        if (pfn == 0) continue;
        any_frame = true;
        out.push_back(pfn);
      }
      first += static_cast<std::uint64_t>(got / 8);
    }
  };
  for (std::string line; std::getline(smaps, line);) {
    const auto colon = line.find(':');
    const auto dash = line.find('-');
    if (dash != std::string::npos && (colon == std::string::npos || dash < colon) &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      from = std::stoull(line.substr(0, dash), nullptr, 16);
      to = std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16);
    } else if (line.starts_with("Rss:")) {
      if (std::stoull(line.substr(4)) > 0) scan();  // most of the address space is reserved only
    }
  }
  ::close(fd);
  if (any_present && !any_frame) return std::nullopt;
  return out;
}

enum class Kind { ui, web, network };

Kind kind_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  if (comm.starts_with("WebKitWebProces")) return Kind::web;
  if (comm.starts_with("WebKitNetworkPr")) return Kind::network;
  return Kind::ui;
}

Reading read_tree(pid_t root) {
  std::vector<pid_t> tree = shell_test::descendants(root);
  tree.push_back(root);
  Reading r;
  r.processes = tree.size();
  std::uint64_t pss = 0;
  for (pid_t p : tree) pss += pss_kib(p);
  r.pss_mib = static_cast<double>(pss) / 1024.0;

  std::vector<std::pair<Kind, std::vector<std::uint64_t>>> pages;
  std::unordered_map<std::uint64_t, std::uint32_t> mappers;
  for (pid_t p : tree) {
    auto f = frames(p);
    if (!f) return r;  // no page frame numbers for this reader: PSS only
    for (std::uint64_t pfn : *f) ++mappers[pfn];
    pages.emplace_back(kind_of(p), std::move(*f));
  }
  const double page_mib = static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  r.tree_mib = static_cast<double>(mappers.size()) * page_mib;
  for (const auto& [kind, list] : pages) {
    double share = 0;
    for (std::uint64_t pfn : list) share += 1.0 / mappers[pfn];
    (kind == Kind::web       ? r.web_mib
     : kind == Kind::network ? r.network_mib
                             : r.ui_mib) += share * page_mib;
  }
  return r;
}

double headline(const Reading& r) { return r.tree_mib.value_or(r.pss_mib); }

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Measured {
  Reading reading;
  int seconds = 0;  // until settled
  bool settled = false;
};

// Once the child says its views are loaded, the tree is read every second until five readings
// in a row lie within 1% of each other, and for 10 s at least (the engine lets memory go for a
// while after a load: the UI process gives back some 10 MiB about 8 s after the last one); the
// median of those five is kept. After 60 s the last five are taken as they are.
std::optional<Measured> measure(const std::string& self, const std::string& mode, std::size_t n,
                                const fs::path& work) {
  const fs::path ready_file = work / (mode + "-" + std::to_string(n) + ".ready");
  fs::remove(ready_file);
  const fs::path log = work / (mode + "-" + std::to_string(n) + ".log");
  auto child = shell_test::Process::spawn(
      {self, "--child", mode, std::to_string(n), ready_file.string()}, {}, log);
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!fs::exists(ready_file)) {
    if (!child->running() || std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "%s %zu: the child did not get ready (see %s)\n", mode.c_str(), n,
                   log.c_str());
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  }
  constexpr std::size_t kWindow = 5;
  constexpr int kLimit = 60;
  constexpr int kAtLeast = 10;
  std::vector<Reading> readings;
  Measured m;
  for (int s = 0; s < kLimit; ++s) {
    if (s > 0) std::this_thread::sleep_for(1s);
    readings.push_back(read_tree(child->pid()));
    if (s < kAtLeast) continue;
    std::vector<double> last;
    for (std::size_t i = readings.size() - kWindow; i < readings.size(); ++i)
      last.push_back(headline(readings[i]));
    auto [lo, hi] = std::minmax_element(last.begin(), last.end());
    m.seconds = s;
    if (*hi - *lo <= 0.01 * median(last)) {
      m.settled = true;
      break;
    }
  }
  std::vector<Reading> window(readings.end() - kWindow, readings.end());
  std::sort(window.begin(), window.end(),
            [](const Reading& a, const Reading& b) { return headline(a) < headline(b); });
  m.reading = window[kWindow / 2];
  child->signal(SIGUSR1);
  if (!child->wait(10s)) child->signal(SIGKILL);
  child->wait(5s);
  return m;
}

constexpr double kMbPerMib = 1.048576;

}  // namespace

int main(int argc, char** argv) {
  // The application answers SIGTERM and SIGINT itself: the child is told to stop by SIGUSR1.
  std::signal(SIGUSR1, [](int) { g_stop = true; });
  if (argc == 5 && std::string(argv[1]) == "--child") {
    const std::string mode = argv[2];
    const std::size_t n = std::stoul(argv[3]);
    const fs::path ready_file = argv[4];
    const fs::path work = ready_file.parent_path() / (mode + "-" + argv[3]);
    fs::create_directories(work);
    setenv("HOME", work.c_str(), 1);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    return mode == "bare" ? child_bare(n, ready_file, work) : child_products(n, ready_file, work);
  }

  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto session = shell_test::Session::start();
  std::string pattern = (fs::temp_directory_path() / "bench-views-XXXXXX").string();
  const fs::path work = ::mkdtemp(pattern.data());
  const std::string self = fs::canonical("/proc/self/exe").string();

  const std::size_t counts[] = {1, 2, 4};
  std::map<std::pair<std::string, std::size_t>, std::vector<Reading>> all;
  // Product views are painted by the processor where there is no graphics device, and the bare
  // views alike.
  std::printf("graphics device: %s; product and bare views painted by %s\n",
              shell::gpu_rendering_available() ? "found" : "none",
              shell::gpu_rendering_available() ? "the engine's default" : "the processor");
  std::printf("each reading: tree (PSS) MiB, processes, tree split ui/web/network, seconds to settle\n");
  for (int round = 0; round < rounds; ++round)
    for (std::size_t n : counts) {
      // Both kinds at each size one after the other, in turn first, so that a change in the
      // rest of the machine falls on both alike.
      std::vector<std::string> modes = {"bare", "products"};
      if (round % 2 == 1) std::swap(modes[0], modes[1]);
      for (const std::string& mode : modes) {
        auto m = measure(self, mode, n, work);
        if (!m) return 1;
        const Reading& r = m->reading;
        std::printf("round %d %-8s %zu: %7.1f (%7.1f) MiB %2zu procs  %6.1f/%6.1f/%5.1f  %2d s%s\n",
                    round + 1, mode.c_str(), n, headline(r), r.pss_mib, r.processes, r.ui_mib, r.web_mib,
                    r.network_mib, m->seconds, m->settled ? "" : " (not settled)");
        std::fflush(stdout);
        all[{mode, n}].push_back(r);
      }
    }

  const bool tree = all.begin()->second.front().tree_mib.has_value();
  auto med = [&](const std::string& mode, std::size_t n, bool use_tree) {
    std::vector<double> v;
    for (const Reading& r : all[{mode, n}]) v.push_back(use_tree ? headline(r) : r.pss_mib);
    return median(v);
  };
  auto spread = [&](const std::string& mode, std::size_t n, bool use_tree) {
    std::vector<double> v;
    for (const Reading& r : all[{mode, n}]) v.push_back(use_tree ? headline(r) : r.pss_mib);
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return std::pair{*lo, *hi};
  };
  for (bool use_tree : {true, false}) {
    if (use_tree && !tree) continue;
    std::printf("\n%s over the process tree, median of %d round(s), MiB [MB]\n",
                use_tree ? "Pages counted once" : "PSS", rounds);
    std::printf("%5s %26s %26s %7s\n", "views", "bare (min-max)", "products (min-max)", "ratio");
    for (std::size_t n : counts) {
      auto [blo, bhi] = spread("bare", n, use_tree);
      auto [plo, phi] = spread("products", n, use_tree);
      std::printf("%5zu %7.1f [%6.1f] (%4.0f-%4.0f) %7.1f [%6.1f] (%4.0f-%4.0f) %7.3f\n", n,
                  med("bare", n, use_tree), med("bare", n, use_tree) * kMbPerMib, blo, bhi,
                  med("products", n, use_tree), med("products", n, use_tree) * kMbPerMib, plo, phi,
                  med("products", n, use_tree) / med("bare", n, use_tree));
    }
    auto per_view = [&](const std::string& mode) {
      return (med(mode, 4, use_tree) - med(mode, 1, use_tree)) / 3.0;
    };
    std::printf(
        "per extra view (1 -> 4): bare %.1f MiB [%.1f MB], products %.1f MiB [%.1f MB]; "
        "target <= 100 MB and <= 1.1x bare\n",
        per_view("bare"), per_view("bare") * kMbPerMib, per_view("products"),
        per_view("products") * kMbPerMib);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
