/*
 * Adapts a shared drive::Control to the tray's StorageAccount port, forwarding its calls and
 * deriving the next periodic due time from the last run.
 */
#include "tray/storage.h"

#include "drive/control.h"

namespace tray {

namespace {

class DriveAccount final : public StorageAccount {
 public:
  explicit DriveAccount(std::shared_ptr<drive::Control> control) : control_(std::move(control)) {}

  void schedule(drive::Trigger trigger) override { control_->schedule(trigger); }

  boost::asio::awaitable<void> unlink() override {
    // The copy lives in the coroutine frame, so the control outlasts this account while the
    // unlinking is suspended.
    std::shared_ptr<drive::Control> control = control_;
    (void)co_await control->unlink();
  }

  DriveState state() override { return control_->state(); }

  std::optional<std::chrono::steady_clock::time_point> periodic_due() override {
    auto last = control_->last_run();
    // With no run yet, the earliest instant makes one due now; nullopt would mean unknown.
    if (!last) return std::chrono::steady_clock::time_point::min();
    return *last + drive::kRunInterval;
  }

 private:
  std::shared_ptr<drive::Control> control_;
};

}  // namespace

std::shared_ptr<StorageAccount> storage_account(std::shared_ptr<drive::Control> control) {
  return std::make_shared<DriveAccount>(std::move(control));
}

}  // namespace tray
