// The command bridge of a local web view: the script-message handler (with reply) through which
// its pages call commands, and the delivery of events to their listeners. Internal to the
// shell: pages reach it through window.__SHELL__ (shell/bridge_script.h), the application
// through Application::commands() and WebView::emit().
//
// A call is answered only when its message is at most kMaxCallBytes of JSON, the application's
// admission rule admits its command for the calling web view's window label and page origin,
// and its arguments are all there with their types; anything else gets the bridge's refusal
// text before any handler runs. Main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "shell/commands.h"
#include "shell/gobject.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace shell {

class WebView;

// The origin of a page address as the admission rule compares it: "scheme://host" with
// ":port" when the address has one, lower-case scheme; "null" for an address without a host.
std::string page_origin(std::string_view uri);

class Bridge {
 public:
  // Installs the bridge script and the message handler in `manager`, which belongs to `view`
  // alone.
  Bridge(WebView& view, WebKitUserContentManager* manager);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void emit(std::string_view event, const base::json::Json& payload);
  // A new document: its listeners start empty.
  void page_changed() { listeners_.clear(); }
  const EventListeners& listeners() const { return listeners_; }

 private:
  static int on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        void* self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  WebView& view_;
  GObjectPtr<WebKitUserContentManager> manager_;
  unsigned long handler_id_ = 0;
  EventListeners listeners_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace shell
