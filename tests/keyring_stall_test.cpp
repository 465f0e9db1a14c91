// The window against a Secret Service that does not answer: inside a private session whose
// gnome-keyring holds the recorder's token, the keyring process is stopped (SIGSTOP) for 5 s.
// Meanwhile the GTK main loop must keep answering get_state (the body the bridge runs on the
// main thread) and keep drawing a window; once the keyring goes on, the state catches up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "app/account_files.h"
#include "app/commands.h"
#include "app/inner.h"
#include "app/testing.h"
#include "base/rt/runtime.h"
#include "platform/credential_store.h"
#include "shell/main_thread.h"
#include "shell_display.h"
#include "support/keyring_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStall = 5s;

// The private X server for the whole program; the keyring session's bus stays the one in use.
class Display : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    session_ = shell_test::Session::start();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<shell_test::Session> session_;
};

[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new Display);

// The process that owns the Secret Service's name on the session bus; 0 when none.
pid_t secret_service_pid() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return 0;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// Stops the keyring process now and lets it go on after `kStall` (or when dropped, whatever
// happens to the test).
class Stall {
 public:
  explicit Stall(pid_t pid) : pid_(pid) {
    started = Clock::now();
    ::kill(pid_, SIGSTOP);
    waker_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, kStall, [&] { return ended_; });
      resume();
    });
  }
  ~Stall() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    cv_.notify_all();
    waker_.join();
  }
  bool over() const { return resumed_.load(); }
  Clock::time_point started;
  std::atomic<Clock::rep> resumed_at{0};

 private:
  void resume() {
    if (resumed_.exchange(true)) return;
    ::kill(pid_, SIGCONT);
    resumed_at = Clock::now().time_since_epoch().count();
  }
  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::atomic<bool> resumed_{false};
  std::thread waker_;
};

// A shown window whose drawing area is asked to redraw every 50 ms and counts what it drew,
// and get_state answered every 50 ms on the main thread, each with its signed_in.
struct TestWindow {
  TestWindow() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       auto* w = static_cast<TestWindow*>(self);
                       cairo_set_source_rgb(cr, 0, (w->frames.size() % 2) ? 1.0 : 0.5, 0);
                       cairo_paint(cr);
                       w->frames.push_back(Clock::now());
                       return FALSE;
                     }),
                     this);
    gtk_widget_show_all(window);
    area_ = area;
  }
  ~TestWindow() { gtk_widget_destroy(window); }

  struct Answer {
    Clock::time_point at;
    bool signed_in;
  };

  // Runs the main loop until `until`, redrawing and asking for the state meanwhile.
  void run(app::Inner& inner, Clock::time_point until) {
    while (Clock::now() < until) {
      const auto next = Clock::now() + 50ms;
      gtk_widget_queue_draw(area_);
      auto state = app::get_state(inner);
      if (state) answers.push_back({Clock::now(), (*state)["signed_in"].get<bool>()});
      while (Clock::now() < next) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
      }
    }
  }

  template <class T>
  static int count_between(const std::vector<T>& v, Clock::time_point from, Clock::time_point to,
                           auto at) {
    int n = 0;
    for (const auto& e : v)
      if (at(e) > from && at(e) < to) ++n;
    return n;
  }

  GtkWidget* window;
  GtkWidget* area_;
  std::vector<Clock::time_point> frames;
  std::vector<Answer> answers;
};

class KeyringStall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    shell::bind_main_thread();
    // The first call waits for the Secret Service to take its name on the bus; only then can
    // its process be asked for.
    ASSERT_TRUE(platform::KeyringStore().set("jeton-de-test").has_value());
    pid_ = secret_service_pid();
    ASSERT_NE(pid_, 0) << "no Secret Service on the session bus";
  }

  std::shared_ptr<app::Inner> make_inner() {
    app::InnerParts parts{
        .desktop = desktop,
        .user_data_dir = home.user_data,
        .store = std::make_shared<platform::KeyringStore>(),
        .make_http =
            [] { return std::expected<base::http::Client, std::string>(*base::http::Client::create()); },
        .lorvek_base = *base::url::Url::parse("https://lorvek.test"),
        .permissions = {},
        .run_blocking =
            [this](std::move_only_function<void()> job) { rt.post_blocking(std::move(job)); },
    };
    return app::Inner::create(std::move(parts)).value();
  }

  // Where the stall's answers and frames fell.
  void expect_answering_and_drawing(const Stall& stall, const TestWindow& w) {
    const auto from = stall.started + 200ms;
    const auto to = Clock::time_point(Clock::duration(stall.resumed_at.load()));
    ASSERT_GT(to, from);
    EXPECT_GE(TestWindow::count_between(w.answers, from, to, [](auto& a) { return a.at; }), 20)
        << "get_state waited for the Secret Service";
    EXPECT_GE(TestWindow::count_between(w.frames, from, to, [](auto& t) { return t; }), 20)
        << "the window did not repaint";
  }

  base::rt::Runtime rt{{.worker_threads = 2}};
  app::testing::InnerFixture home;
  std::shared_ptr<test_support::FakeDesktop> desktop = home.desktop;
  pid_t pid_ = 0;
};

TEST_F(KeyringStall, the_window_answers_and_repaints_while_the_first_look_at_the_store_waits) {
  // The last run left a signed-in profile: until the store answers, the state says signed in.
  ASSERT_TRUE(app::write_account(home.data_dir(), {.name = "Ana"}).has_value());
  TestWindow w;
  std::shared_ptr<app::Inner> inner;
  {
    Stall stall(pid_);
    inner = make_inner();
    w.run(*inner, stall.started + kStall + 1500ms);
    expect_answering_and_drawing(stall, w);
  }
  for (const auto& a : w.answers) EXPECT_TRUE(a.signed_in);
  EXPECT_TRUE(inner->token_presence->settled());
}

TEST_F(KeyringStall, a_sign_out_that_waits_on_the_store_leaves_the_window_answering) {
  ASSERT_TRUE(app::write_account(home.data_dir(), {.name = "Ana"}).has_value());
  auto inner = make_inner();
  TestWindow w;
  // Until the first look has answered.
  for (auto end = Clock::now() + 30s; !inner->token_presence->settled() && Clock::now() < end;)
    w.run(*inner, Clock::now() + 50ms);
  ASSERT_TRUE(inner->token_presence->settled());
  w.answers.clear();

  std::optional<app::Answer> signed_out;
  {
    Stall stall(pid_);
    // As the bridge runs it: on the blocking pool, here a thread of its own.
    std::thread sign_out([&] { signed_out = app::sign_out(*inner); });
    w.run(*inner, stall.started + kStall + 1500ms);
    sign_out.join();
    expect_answering_and_drawing(stall, w);
  }
  ASSERT_TRUE(signed_out.has_value() && signed_out->has_value());
  EXPECT_EQ((**signed_out)["signed_in"], false);
  EXPECT_FALSE(w.answers.back().signed_in);
  EXPECT_FALSE(platform::KeyringStore().get().value().has_value());
}

}  // namespace

int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
