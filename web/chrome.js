// The window's chrome around the pages: the compact sidebar and its stored preference, the
// identity menu, the update notice with the update buttons, and the document-wide keys.
//
//   const chrome = createChrome(document, {invoke, command, state, fail, openPalette, closePalette});
//   chrome.take(previous, next);    // a state document: the update notice's own timer
//   chrome.menu(false);             // closes the identity menu
//
// `state()` is the last state document (null before the first); `fail(error)` shows a failed
// command; `command(action, value)` is a suite action.
import { t, errorCode } from "./i18n.js";

const ignore = () => {};

function storedCompact() {
  try {
    return localStorage.getItem("compact");
  } catch {
    return null;
  }
}

function storeCompact(value) {
  try {
    localStorage.setItem("compact", value);
  } catch {
    // No storage: the choice lasts as long as the page.
  }
}

export function createChrome(root, { invoke, command, state, fail, openPalette, closePalette }) {
  const $ = (id) => root.querySelector(`#${id}`);
  const body = root.body ?? root.ownerDocument.body;
  let updateTimer;              // the 6 s timer after the phase became up_to_date or failed

  // A state document arrives: a phase that just became up_to_date or failed shows for 6 s.
  function take(previous, next) {
    if (previous !== null && next.update_phase === previous.update_phase) return;
    clearTimeout(updateTimer);
    updateTimer = undefined;
    if (next.update_phase === "up_to_date" || next.update_phase === "failed") {
      updateTimer = setTimeout(() => {
        updateTimer = undefined;
        renderUpdate();
      }, 6000);
    }
  }

  function renderUpdate() {
    const view = state();
    if (view === null) return;
    const phase = view.update_phase;
    const ready = phase === "ready";
    const running = phase === "checking" || phase === "downloading";
    const capture = Boolean(view.recording) || view.stopping === true;
    const deferred = view.update_deferred === true;
    const manual = view.update_manual === true;

    $("upgrade").hidden = ready || capture;
    $("upgrade").disabled = running;
    $("check").disabled = deferred || ready || (running && manual);
    $("restart").hidden = !ready;
    $("update").classList.toggle("is-ready", ready);

    const visible = deferred || (!capture && (ready || (manual && (running || updateTimer !== undefined))));
    const side = $("sidebar-update");
    $("update").hidden = !visible;
    side.hidden = !visible;
    side.disabled = !(ready && !capture);
    if (!visible) return;

    const version = ready ? view.update_version : view.current_version;
    const key = { ready: "updateReadyTitle", up_to_date: "upToDate", failed: "updateFailed" }[phase] ?? phase;
    const message = deferred ? t("updateDeferred") : t(key, { version });
    $("update-text").textContent = message;
    const label = !deferred && ready ? t("restartToInstall", { version }) : message;
    $("sidebar-update-text").textContent = label;
    side.title = label;
    side.setAttribute("aria-label", label);
    $("sidebar-update-icon").textContent = deferred ? "…"
      : { ready: "↻", checking: "…", downloading: "↓", up_to_date: "✓", failed: "!" }[phase] ?? "";
  }

  async function checkUpdate(button) {
    button.disabled = true;
    try {
      await invoke("check_update");
    } catch (error) {
      const code = errorCode(error);
      if (code !== "update_failed" && code !== "recording_in_progress") fail(error);
    }
    renderUpdate();
  }

  function restartToUpdate() {
    invoke("restart_to_update").catch(fail);
  }

  function collapse(enabled) {
    body.classList.toggle("compact", enabled);
    $("collapse").title = t(enabled ? "expand" : "collapse");
    $("collapse").textContent = enabled ? "»" : "«";
    return command("collapse", enabled ? "true" : "false");
  }

  // Opens or closes the identity menu; an open menu widens a compact sidebar for its own time.
  function menu(open) {
    const m = $("account-menu");
    if (m.hidden === !open) return;
    m.hidden = !open;
    if (storedCompact() !== "false") collapse(!open).catch(ignore);
    $("profile").setAttribute("aria-expanded", open ? "true" : "false");
  }

  function keydown(e) {
    if (e.key === "Escape") {
      menu(false);
      closePalette();
      return;
    }
    if (e.ctrlKey && !e.altKey && (e.key === "k" || e.key === "K")) {
      e.preventDefault();
      openPalette();
      return;
    }
    if ((e.key === "ArrowDown" || e.key === "ArrowUp") && e.target instanceof Element) {
      const rows = [...$("sidebar").querySelectorAll("[data-page]")].filter((r) => r.getClientRects().length > 0);
      const at = rows.indexOf(e.target);
      if (at < 0) return;
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : rows.length - 1;
      rows[(at + step) % rows.length].focus();
    }
  }

  // The chrome's texts in the current language.
  function translate() {
    for (const [id, key] of [["home-link", "home"], ["record-link", "record"], ["live", "record"]]) {
      $(id).title = t(key);
      $(id).setAttribute("aria-label", t(key));
    }
    $("collapse").title = t(body.classList.contains("compact") ? "expand" : "collapse");
    $("title-query").placeholder = t("railSearch");
    $("title-query").setAttribute("aria-label", t("railSearch"));
  }

  $("collapse").addEventListener("click", () => {
    const enabled = !body.classList.contains("compact");
    storeCompact(enabled ? "true" : "false");
    menu(false);
    if (body.classList.contains("compact") !== enabled) collapse(enabled).catch(ignore);
  });
  $("profile").addEventListener("click", () => menu($("account-menu").hidden));
  root.addEventListener("click", (e) => {
    if (!$("identity").contains(e.target)) menu(false);
  });
  root.addEventListener("keydown", keydown);
  root.addEventListener("contextmenu", (e) => {
    if (!(e.target instanceof Element && e.target.closest("input, textarea"))) e.preventDefault();
  });
  $("upgrade").addEventListener("click", () => checkUpdate($("upgrade")));
  $("restart").addEventListener("click", restartToUpdate);
  $("sidebar-update").addEventListener("click", restartToUpdate);

  // The title-bar palette: on Linux the shortcut is Ctrl K.
  $("title-search").querySelector("kbd").textContent = "Ctrl K";
  $("title-query").setAttribute("aria-keyshortcuts", "Control+K");

  return {
    take,
    renderUpdate,
    checkUpdate,
    menu,
    translate,
    // The stored preference: compact unless the user widened the sidebar.
    start: () => collapse(storedCompact() !== "false"),
  };
}
