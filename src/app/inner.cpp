#include "app/inner.h"

#include "shell/paths.h"

namespace app {

std::expected<std::shared_ptr<Inner>, std::string> Inner::create(shell::Application& app) {
  auto base = shell::user_data_dir();
  if (!base) return std::unexpected(base.error().text());
  auto inner = std::make_shared<Inner>();
  inner->app = &app;
  inner->data_dir = *base / "com.morvelin.lorvek";
  inner->recordings = inner->data_dir / "recordings";
  return inner;
}

}  // namespace app
