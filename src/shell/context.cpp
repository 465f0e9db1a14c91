/*
 * Checks the compiled-in settings and asset table before the shell uses them, and runs a function
 * on a thread with a chosen stack size. make_context stops at the first fault and describes it in
 * text.
 */
#include "shell/context.h"

#include <pthread.h>
#include <cstring>

#include <fmt/format.h>

#include "config/config.h"

namespace shell {

std::expected<Context, std::string> make_context(std::span<const Asset> assets) {
  if (auto ok = config::check(); !ok) return std::unexpected(ok.error());
  for (std::size_t i = 0; i < assets.size(); ++i) {
    std::string_view path = assets[i].path;
    if (path.empty() || path.front() != '/')
      return std::unexpected(fmt::format("asset path without a leading slash: {}", path));
    // The strict comparison refuses duplicates as well: a second "/a" after "/a" is not less.
    if (i > 0 && !(std::string_view(assets[i - 1].path) < path))
      return std::unexpected(fmt::format("asset table not sorted at {}", path));
  }
  // Asset paths start with a slash, so a url of "index.html" is looked up as "/index.html".
  std::string entry = fmt::format("/{}", config::main_window().url);
  AssetServer server(assets, "");
  if (server.find(entry) == nullptr)
    return std::unexpected(fmt::format("entry page missing from the asset table: {}", entry));
  return Context{assets, config::content_security_policy()};
}

std::expected<void, ShellError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return std::unexpected(ShellError{ShellErrorKind::Thread, "pthread_attr_init"});
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // Once pthread_create succeeds the new thread owns the job and frees it; on failure it is
  // deleted below.
  auto* job = new std::function<void()>(std::move(fn));
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
          (*f)();
          return nullptr;
        },
        job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete job;
    return std::unexpected(ShellError{ShellErrorKind::Thread, std::strerror(rc)});
  }
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace shell
