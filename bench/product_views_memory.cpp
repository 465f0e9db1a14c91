// Memory of the product web views: proportional set size (PSS, from /proc/PID/smaps_rollup)
// summed over a process and all its descendants (WebKit's web and network processes), with 1,
// 2 and 4 product views open, against a baseline measured in the same run: a bare GTK window
// with as many WebKitGTK views, each on a web context of its own.
//
// Every configuration runs in a child process of its own under one private X server: the
// child starts a fake product host (the test CA, loopback) reached through a CONNECT proxy,
// opens its views on the same page, waits until they are loaded and settled, and says so by
// creating a file; the parent then sums the PSS of the child's process tree and ends it.
//
//   bench_product_views [rounds]          # the table; default 1 round
//   bench_product_views --child products|bare N READY_FILE
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/product_shell.h"
#include "app/shell_desktop.h"
#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "config/config.h"
#include "shell/application.h"
#include "shell/gobject.h"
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
    for (const auto& h : hosts) webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), h.c_str());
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
    auto cookie = p.session_cookie(*base::url::Url::parse(start_url(i)),
                                   std::string(p.session_cookie_name) + "=s" + std::to_string(i) +
                                       "; Secure; HttpOnly; Path=/");
    if (!cookie) return 2;
    std::atomic<bool> done{false};
    bool shown = false;
    std::thread waiter([&] {
      shown = bool(runtime.block_on(
          windows.show(p, *cookie, start_url(i), suite::windows::Relogin::No, area)));
      done = true;
    });
    pump_until([&] { return done.load(); }, 30s);
    waiter.join();
    if (!shown) return 3;
    const std::string label = "app-" + std::string(p.id);
    if (!pump_until([&] {
          shell::WebView* v = app->web_view(label);
          return v && loaded(v->platform_view(), start_url(i));
        }, 30s))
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
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", (data / "data").c_str(), "base-cache-directory",
        (data / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    if (!network.prepare(context)) return 2;
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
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

struct Sample {
  double mib = 0;
  std::size_t processes = 0;
};

std::optional<Sample> measure(const std::string& self, const std::string& mode, std::size_t n,
                              const fs::path& work) {
  const fs::path ready_file = work / (mode + "-" + std::to_string(n) + ".ready");
  fs::remove(ready_file);
  const fs::path log = work / (mode + "-" + std::to_string(n) + ".log");
  auto child = shell_test::Process::spawn({self, "--child", mode, std::to_string(n), ready_file.string()},
                                          {}, log);
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!fs::exists(ready_file)) {
    if (!child->running() || std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "%s %zu: the child did not get ready (see %s)\n", mode.c_str(), n,
                   log.c_str());
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  }
  // Three readings 300 ms apart; the middle one.
  std::vector<Sample> readings;
  for (int r = 0; r < 3; ++r) {
    Sample s;
    std::vector<pid_t> tree = shell_test::descendants(child->pid());
    tree.push_back(child->pid());
    std::uint64_t kib = 0;
    for (pid_t p : tree) kib += pss_kib(p);
    s.mib = static_cast<double>(kib) / 1024.0;
    s.processes = tree.size();
    readings.push_back(s);
    std::this_thread::sleep_for(300ms);
  }
  std::sort(readings.begin(), readings.end(), [](const Sample& a, const Sample& b) { return a.mib < b.mib; });
  child->signal(SIGTERM);
  if (!child->wait(10s)) child->signal(SIGKILL);
  child->wait(5s);
  return readings[1];
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, [](int) { g_stop = true; });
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

  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  auto session = shell_test::Session::start();
  std::string pattern = (fs::temp_directory_path() / "bench-views-XXXXXX").string();
  const fs::path work = ::mkdtemp(pattern.data());
  const std::string self = fs::canonical("/proc/self/exe").string();

  const std::size_t counts[] = {1, 2, 4};
  std::map<std::pair<std::string, std::size_t>, Sample> best;
  for (int round = 0; round < rounds; ++round)
    for (std::size_t n : counts)
      for (const std::string mode : {"bare", "products"}) {
        auto s = measure(self, mode, n, work);
        if (!s) return 1;
        auto key = std::pair{mode, n};
        // The lowest of the rounds: the least disturbed by the rest of the machine.
        if (!best.contains(key) || s->mib < best[key].mib) best[key] = *s;
      }

  std::printf("PSS over the process tree (MiB), %d round(s), lowest kept\n", rounds);
  std::printf("%6s %12s %6s %12s %6s %8s\n", "views", "bare", "procs", "products", "procs", "ratio");
  for (std::size_t n : counts) {
    const Sample& b = best[{"bare", n}];
    const Sample& p = best[{"products", n}];
    std::printf("%6zu %12.1f %6zu %12.1f %6zu %8.3f\n", n, b.mib, b.processes, p.mib, p.processes,
                p.mib / b.mib);
  }
  auto per_view = [&](const std::string& mode) {
    return (best[{mode, 4}].mib - best[{mode, 1}].mib) / 3.0;
  };
  constexpr double kMbPerMib = 1.048576;
  std::printf("per extra view (1 -> 4): bare %.1f MiB (%.1f MB), products %.1f MiB (%.1f MB); "
              "target <= 100 MB\n",
              per_view("bare"), per_view("bare") * kMbPerMib, per_view("products"),
              per_view("products") * kMbPerMib);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
