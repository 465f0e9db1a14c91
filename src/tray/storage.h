// The tray's storage submenu over the storage account: "drive-link" and the ticker's periodic
// run become storage tasks of one drive::Control, "drive-unlink" its unlinking, and the
// submenu's status, quota line and link or unlink entry show Control::state().
//
//   auto control = drive::Control::create(runtime, std::move(services));  // refresh: the tray's
//   parts.storage = tray::storage_account(control);
#pragma once

#include <memory>

#include "tray/ports.h"

namespace drive {
class Control;
}

namespace tray {

std::shared_ptr<StorageAccount> storage_account(std::shared_ptr<drive::Control> control);

}  // namespace tray
