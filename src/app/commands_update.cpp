// The update commands of the local web UI: check_update and restart_to_update.
#include "app/inner.h"
#include "app/update.h"
#include "shell/commands.h"

namespace app {

boost::asio::awaitable<Answer> check_update(std::shared_ptr<Inner> inner) {
  auto cycle = update_cycle(*inner);
  if (!cycle) co_return refuse(CommandCode::UpdateFailed);
  auto code = co_await cycle->install_update(update::UpdateTrigger::Manual);
  if (code) co_return std::unexpected(CommandError::from(*code));
  co_return base::json::Json(nullptr);
}

Answer restart_to_update(Inner& inner) {
  auto cycle = update_cycle(inner);
  if (!cycle) return refuse(CommandCode::NoUpdate);
  // On a restart the shell ends the loop and starts the new program: this answer is the last.
  if (auto code = cycle->restart_if_ready(update::Restart::Manual))
    return std::unexpected(CommandError::from(*code));
  return base::json::Json(nullptr);
}

void register_update_commands(shell::CommandRegistry& registry, InnerLookup inner) {
  registry.register_async_command("check_update", {},
                                  async_command(inner, [](std::shared_ptr<Inner> i, base::json::Json) {
                                    return check_update(std::move(i));
                                  }));
  registry.register_command("restart_to_update", {},
                            sync_command(std::move(inner), [](Inner& i, const base::json::Json&) {
                              return restart_to_update(i);
                            }));
}

}  // namespace app
