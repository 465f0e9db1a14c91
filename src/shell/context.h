// The built-in context: what the build compiled in for the shell (the settings of
// config/config.h and the asset table of the web UI), checked once at start.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "shell/assets.h"
#include "shell/error.h"

namespace shell {

struct Context {
  std::span<const Asset> assets;
  std::string content_security_policy;
};

// Checks the settings (config::check) and the asset table (paths start with "/", strictly
// sorted, the window's entry page present) and gives the context; a description of the first
// fault otherwise.
std::expected<Context, std::string> make_context(std::span<const Asset> assets = embedded_assets());

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it. Fails (thread) when
// the thread cannot be made.
std::expected<void, ShellError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> fn);

}  // namespace shell
