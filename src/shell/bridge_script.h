// The script that the shell puts at the start of every page of the web view `main`, before the
// page's own scripts: the global object `window.__SHELL__` through which the local web UI calls
// native commands and listens to events, and the drag regions of the window.
//
//   const state = await window.__SHELL__.invoke("get_state");
//   const stop = await window.__SHELL__.listen("lorvek://state", (e) => show(e.payload));
//   stop();                                                   // unlisten
//   <header data-shell-drag-region>…</header>                 // a press there moves the window
//
// `invoke(command, args)` resolves with the command's answer; it rejects with the command's
// error object ({"code": …}) or, when the shell refuses the call before any command runs
// (a command that is not allowed or not known, a missing or mistyped argument), with a text.
// Listeners receive {event, id, payload}.
#pragma once

#include <string_view>

namespace shell {

// The name of the script-message handler that carries the calls.
inline constexpr std::string_view kBridgeHandlerName = "shell";

// The attribute that marks a drag region.
inline constexpr std::string_view kDragRegionAttribute = "data-shell-drag-region";

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (window.__SHELL__) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.shell;
  if (!channel) return;
  const post = (message) => channel.postMessage(message);
  const listeners = new Map();  // id -> handler
  let nextId = 1;

  async function invoke(cmd, args) {
    if (typeof cmd !== "string") throw "command name must be a string";
    const reply = await post({ cmd, args: args === undefined ? {} : args });
    if (reply && Object.prototype.hasOwnProperty.call(reply, "err")) throw reply.err;
    return reply ? reply.ok : null;
  }

  async function unlisten(event, id) {
    listeners.delete(id);
    await invoke("plugin:event|unlisten", { event, eventId: id });
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listener must be a function";
    const id = nextId++;
    listeners.set(id, handler);
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => unlisten(event, id);
  }

  // Called by the shell with the ids that listen to `event`.
  function dispatch(event, payload, ids) {
    for (const id of ids) {
      const handler = listeners.get(id);
      if (!handler) continue;
      try {
        handler({ event, id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  function startDragging() {
    return invoke("plugin:window|start_dragging", {});
  }

  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.detail !== 1) return;
    const target = e.target;
    if (target instanceof Element && target.hasAttribute("data-shell-drag-region")) {
      e.preventDefault();
      startDragging().catch(() => {});
    }
  }, true);

  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({ invoke, listen, unlisten, startDragging, __dispatch: dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace shell
