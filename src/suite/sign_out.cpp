// The suite sign-out: the accounts that the shell holds disconnected, the account service told,
// and the launcher with its data files and product views back to their state at start.

#include "portal/sign_in.h"
#include "suite/data_files.h"
#include "suite/launcher.h"

namespace suite {

boost::asio::awaitable<Code> Launcher::logout(App& app) {
  Code disconnected = co_await disconnect_accounts(*this, app, Force::No);
  if (disconnected == codes::RecordingInProgress) co_return disconnected;
  if (portal) co_await portal->revoke();
  Code cleared = co_await clear(app);
  co_return disconnected ? disconnected : cleared;
}

boost::asio::awaitable<Code> disconnect_accounts(Launcher& launcher, App& app, Force force) {
  Code recorder = app.disconnect_recorder(force);
  if (recorder == codes::RecordingInProgress) co_return recorder;
  if (launcher.portal) launcher.portal->forget_recording_tokens();
  app.set_portal(std::nullopt, WakeUploads::No);
  Code storage = co_await app.unlink_storage();
  co_return recorder ? recorder : storage;
}

boost::asio::awaitable<Code> Launcher::clear(App& app) {
  // Dropping the pending sign-in's sender wakes its wait, which then finds its attempt gone.
  *this = Launcher{};

  Code keychain;
  std::shared_ptr<auth::SecretStore> store = app.refresh_store();
  if (!store || !portal::forget(*store)) keychain = std::string(codes::Keychain);

  Code files;
  if (auto folder = launcher::dir(app)) {
    const bool installation = remove_data_file(*folder / INSTALLATION_FILE);
    const bool organization = remove_data_file(*folder / ORGANIZATION_FILE);
    if (!installation || !organization) files = std::string(codes::Local);
  } else {
    files = std::string(folder.error());
  }

  Code views = co_await app.purge();
  if (keychain) co_return keychain;
  if (files) co_return files;
  co_return views;
}

}  // namespace suite
