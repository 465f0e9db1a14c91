// Internal to the shell: what a web view keeps of its creation (its handlers and the signal
// connections made for it).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/web_view.h"

namespace shell {

struct WebView::Handlers {
  std::function<bool(const Navigation&)> on_navigation;
  std::function<void(const NewWindowRequest&)> on_new_window;
  std::function<bool(DownloadStart&)> on_download;
  std::function<void(const DownloadEnd&)> on_download_end;
  std::vector<unsigned long> signal_ids;
  // The address of the last navigate(), as the engine writes it, until its request is decided:
  // the request at that address is the main frame's.
  std::string navigating;
};

}  // namespace shell
