// The controller of the page of window main: start-up, the state documents of the recorder and of
// the suite, the window's chrome (sidebar, identity menu, update notice, banner), the recorder page
// with its uploads, the settings page and the navigation between pages.
//
// It talks to the native side only through the shell's bridge (`invoke` a command, `listen` to an
// event) and keeps nothing outside memory but the preferences "compact" (here) and "language"
// (i18n.js). Text that comes from the native side is always set as text, never as markup.
import { t, errorText, applyStaticTexts, setLanguage, trayLocale, lang } from "./i18n.js";
import { createHome, summaryAnswer, savedAnswer, layoutValue } from "./home.js";
import { createRail, glyph } from "./rail.js";
import { catalogue, createTitlePalette, createHomeSearch } from "./palette.js";

// ---------------------------------------------------------------------------------------------
// Shared state.

// Products that the page treats by their role.
const RECORDER = "lorvek";   // its page is the local page "record"
const ACCOUNT = "account";   // the account service's own row: the browser, or the account view

let view = null;              // the last state document
let uploads = [];             // the last list of upload views
let busy = null;              // null, "starting", "stopping" or "signing_in"
let focusId = null;           // client_upload_id that the upload line follows
let micNoticeShown = false;   // the microphone-refused notice was shown since the last start
let noticeAction = null;      // {label, run} of the notice button, or null
let confirmingDelete = null;  // client_upload_id whose deletion waits for confirmation
let updateTimer;              // the 6 s timer after the phase became up_to_date or failed
let suite = {};               // the last suite view; no keys: none received yet
let page = "home";            // "home", "record", "settings", "unassigned" or "app"
let selected = "";            // the product of the pages "app" and "unassigned"
let pending = false;          // a suite action is under way
let retryAction = () => suiteAction("load");
let waiting;                  // one page request deferred while a suite action runs
let recent = [];              // notification items of the sidebar's recent list
let summaryHome;              // the last valid home summary
let summaryRequest = 0;       // sequence number of summary requests
let lastSummary = -Infinity;  // monotonic time of the last summary request
let expired = new Set();      // products whose session expired
let dismissed = "";           // the product whose expiry banner was closed
let offline = false;          // the account service was unreachable
let catalog = [];             // the palette's entries, rebuilt at every suite view
let panels;                   // the home panels (home.js)
let railView;                 // the rail (rail.js), which keeps the Window menu's rows
let titlePalette;             // the title-bar palette (palette.js)
let homeSearch;               // the results under the home question (palette.js)
let bannerRun = null;         // what the banner's button runs

const $ = (id) => document.getElementById(id);
const ignore = () => {};

function invoke(cmd, args) {
  return window.__SHELL__.invoke(cmd, args);
}

function listen(event, handler) {
  return window.__SHELL__.listen(event, handler);
}

// The code of a rejected command: its non-empty "code", else "default".
function errorCode(error) {
  return error !== null && typeof error === "object" && typeof error.code === "string" && error.code !== ""
    ? error.code : "default";
}

function command(action, value = null) {
  return invoke("suite_action", { action, value });
}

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

// ---------------------------------------------------------------------------------------------
// Start-up.

async function main() {
  applyStaticTexts();  // the texts at once; the start-up's own translate follows
  bind();
  try {
    await listen("suite://palette", () => openPalette());
    await listen("morvelin://tray-open-app", (e) => trayRequest(e?.payload?.slug));
    await listen("lorvek://tray-record", () => trayRequest("record"));
    await collapse(storedCompact() !== "false");
    translate();
    await listen("lorvek://state", (e) => setView(e.payload));
    await listen("lorvek://uploads", (e) => {
      if (Array.isArray(e.payload)) uploads = e.payload;
      renderUploads();
    });
    await listen("lorvek://recorder", (e) => {
      if (view?.recording) renderLevels(e.payload ?? {});
    });
    // A full or read-only disk says so; any other end (a device or a permission lost) keeps
    // the general text.
    await listen("lorvek://interrupted", (e) => noticeWhereSeen(
      e?.payload?.code === "storage" ? errorText("storage") : t("interrupted"), { danger: true }));
    setView(await invoke("get_state"));
    await listen("suite://state", (e) => receiveSuite(e.payload));
    await listen("suite://focus", () => {
      if (performance.now() - lastSummary >= 30000) loadSummary();
    });
    await listen("suite://rail", (e) => {
      if (typeof e.payload === "string") railView.openShortcut(e.payload);
    });
    setInterval(loadSummary, 300000);
    setInterval(renderRecent, 60000);
    await suiteAction("load");
  } catch (error) {
    // The recorder's notice is only seen on its page: the failure is also written where the
    // user is.
    noticeWhereSeen(errorText(errorCode(error)), { danger: true });
  }
}

// Every element and document handler.
function bind() {
  $("collapse").addEventListener("click", () => {
    const enabled = !document.body.classList.contains("compact");
    storeCompact(enabled ? "true" : "false");
    menu(false);
    if (document.body.classList.contains("compact") !== enabled) collapse(enabled).catch(ignore);
  });
  $("profile").addEventListener("click", () => menu($("account-menu").hidden));
  document.addEventListener("click", (e) => {
    if (!$("identity").contains(e.target)) menu(false);
  });
  document.addEventListener("keydown", keydown);
  document.addEventListener("contextmenu", (e) => {
    if (!(e.target instanceof Element && e.target.closest("input, textarea"))) e.preventDefault();
  });

  // Update and settings.
  $("check").addEventListener("click", () => checkUpdate($("check")));
  $("upgrade").addEventListener("click", () => checkUpdate($("upgrade")));
  $("restart").addEventListener("click", restartToUpdate);
  $("sidebar-update").addEventListener("click", restartToUpdate);
  $("language").addEventListener("change", () => {
    setLanguage($("language").value);
    translate();
    renderSuite(suite);
    render();
    loadRecent();
    loadSummary();
  });
  for (const id of ["microphone", "screen"]) {
    $(id).addEventListener("click", () => {
      invoke("open_privacy_settings", { pane: id }).catch((error) => {
        $("suite-message").textContent = errorText(errorCode(error));
      });
    });
  }

  // Recorder page.
  $("sign-in").addEventListener("click", signIn);
  $("sign-in-cancel").addEventListener("click", cancelSignIn);
  $("sign-out").addEventListener("click", () => {
    invoke("sign_out").then(setView, handleError);
  });
  $("record").addEventListener("click", toggleRecording);
  $("consent").addEventListener("change", () => {
    if ($("consent").checked) {
      $("consent-error").hidden = true;
      $("consent").removeAttribute("aria-invalid");
    }
    renderRecorder();
  });
  $("notice-action").addEventListener("click", () => {
    const action = noticeAction;
    if (action) Promise.resolve().then(action.run).catch(handleError);
  });
  $("voice-only-settings").addEventListener("click", () => {
    invoke("open_privacy_settings", { pane: "screen" }).catch(handleError);
  });
  $("open-lorvek").addEventListener("click", () => {
    invoke("open_lorvek", { path: null }).catch(handleError);
  });
  $("meeting-link").addEventListener("click", openMeeting);
  $("failed-list").addEventListener("click", failedClick);

  // Suite.
  $("suite-login").addEventListener("click", () => suiteAction("login"));
  $("suite-logout").addEventListener("click", () => suiteAction("logout"));
  $("suite-retry").addEventListener("click", () => retryAction());
  $("organizations").addEventListener("change", () => suiteAction("select", $("organizations").value));
  $("settings-link").addEventListener("click", () => openPage("settings"));
  $("account-link").addEventListener("click", () => openPage(ACCOUNT));
  $("home-link").addEventListener("click", () => openPage("home"));
  $("record-link").addEventListener("click", () => openPage("record"));
  $("live").addEventListener("click", () => openPage("record"));
  $("items").addEventListener("click", (e) => {
    const row = e.target instanceof Element ? e.target.closest("button[data-app]") : null;
    if (row) openPage(row.dataset.app);
  });
  $("banner-action").addEventListener("click", () => bannerRun?.());
  $("banner-close").addEventListener("click", () => {
    if (bannerSession()) dismissed = selected;
    else offline = false;
    renderBanner();
  });

  // The title-bar palette: on Linux the shortcut is Ctrl K.
  document.querySelector("#title-search kbd").textContent = "Ctrl K";
  $("title-query").setAttribute("aria-keyshortcuts", "Control+K");

  // The home panels, the rail, the palette and the home search; their rows open themselves.
  panels = createHome($("home-panels"), {
    t,
    openPage: (target) => openPage(target),
    compose: (text) => {
      if (!canCompose(suite)) return;
      $("query").value = text;
      $("query").focus();
      openPage(ACCOUNT, false, text);
    },
    reload: () => loadSummary(),
    save: saveLayout,
  });
  railView = createRail({
    products: $("products"), tools: $("tools"), utilities: $("utilities"), directory: $("directory"),
    t, open: (id) => openPage(id),
    send: (names) => command("rail", JSON.stringify(names)).catch(ignore),
  });
  titlePalette = createTitlePalette({
    input: $("title-query"), list: $("title-results"), area: $("title-search"),
    entries: () => (suite.profile && !suite.update ? catalog : []),
    report: (open) => command("palette", open ? "true" : "false").catch(ignore),
    before: () => menu(false),
    empty: () => t("railEmpty"),
  });
  homeSearch = createHomeSearch({
    input: $("query"), list: $("results"), panels: $("home-panels"), entries: () => catalog,
    ask: (text) => openPage(ACCOUNT, false, text),
  });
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

// The page's texts in the current language (at start-up and after each change of language).
function translate() {
  applyStaticTexts();
  $("title").placeholder = defaultTitle();
  $("language").value = lang;
  for (const [id, key] of [["home-link", "home"], ["record-link", "record"], ["live", "record"]]) {
    $(id).title = t(key);
    $(id).setAttribute("aria-label", t(key));
  }
  renderQuery();
  $("collapse").title = t(document.body.classList.contains("compact") ? "expand" : "collapse");
  invoke("set_tray_locale", { locale: trayLocale() }).catch(handleError);
  $("title-query").placeholder = t("railSearch");
  $("title-query").setAttribute("aria-label", t("railSearch"));
  command("shortcut", t("railSearch")).catch(ignore);
}

// Takes a state document: an answer of a recorder command or "lorvek://state".
function setView(next) {
  if (next === null || typeof next !== "object") return;
  if (view === null || next.update_phase !== view.update_phase) {
    clearTimeout(updateTimer);
    updateTimer = undefined;
    if (next.update_phase === "up_to_date" || next.update_phase === "failed") {
      updateTimer = setTimeout(() => {
        updateTimer = undefined;
        renderUpdate();
      }, 6000);
    }
  }
  view = next;
  if (Array.isArray(next.uploads)) uploads = next.uploads;
  if (next.recording) focusId = next.recording.client_upload_id;
  render();
}

// ---------------------------------------------------------------------------------------------
// The update notice, the sidebar's update button and the update buttons.

function renderUpdate() {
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
    if (code !== "update_failed" && code !== "recording_in_progress") handleError(error);
  }
  renderUpdate();
}

function restartToUpdate() {
  invoke("restart_to_update").catch(handleError);
}

// ---------------------------------------------------------------------------------------------
// The compact sidebar, the identity menu and the layout reports.

function collapse(enabled) {
  document.body.classList.toggle("compact", enabled);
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

// ---------------------------------------------------------------------------------------------
// The recorder page and the uploads.

function render() {
  if (view === null) return;
  renderSession();
  renderRecorder();
  renderUploads();
}

function recordingShown() {
  return view?.signed_in === true || Boolean(view?.recording);
}

function renderSession() {
  const signedIn = view.signed_in === true;
  const recording = Boolean(view.recording);
  $("signed-out").hidden = recordingShown();
  $("recorder").hidden = !recordingShown();
  $("sign-out").hidden = !(signedIn && view.via_portal !== true && !recording);
  const account = view.account ?? {};
  $("org").textContent = signedIn && account.organization ? account.organization : t("appName");
  const who = [account.name, account.email].filter((s) => typeof s === "string" && s !== "");
  $("account").textContent = signedIn ? (who.length ? who.join(" · ") : t("signedInAs")) : "";
  renderSuiteControls();
  const signingIn = busy === "signing_in";
  $("sign-in").disabled = signingIn;
  $("sign-in").textContent = t(signingIn ? "signingIn" : "signIn");
  $("sign-in-cancel").hidden = !signingIn;
}

function renderRecorder() {
  if (view === null) return;
  const recording = Boolean(view.recording);
  const record = $("record");
  record.classList.toggle("is-recording", recording);
  $("record-label").textContent = t(busy === "starting" ? "starting" : busy === "stopping" ? "stopping"
    : recording ? "stop" : "record");
  record.setAttribute("aria-busy", busy === "starting" || busy === "stopping" ? "true" : "false");
  record.setAttribute("aria-disabled", !recording && !$("consent").checked ? "true" : "false");
  $("title").disabled = recording;
  $("consent").disabled = recording;
  $("duration").classList.toggle("is-idle", !recording);
  if (!recording && busy !== "stopping") resetLevels();
}

const METERS = [
  { key: "mic", source: "microphone", silence: "micSilent" },
  { key: "system", source: "system", silence: "systemSilent" },
];

function resetLevels() {
  $("voice-only").hidden = true;
  for (const { key } of METERS) {
    const track = $(`${key}-meter`);
    track.style.setProperty("--level", "0");
    track.setAttribute("aria-valuenow", "0");
    track.closest(".meter").classList.remove("is-silent");
    $(`${key}-note`).textContent = "";
    $(`${key}-note`).classList.remove("is-info");
  }
}

function renderLevels(status) {
  const mic = status.microphone ?? {};
  const system = status.system ?? {};
  $("voice-only-settings").hidden = !(system.unavailable === "permission_denied" || view?.permissions?.screen === "denied");
  $("voice-only").hidden = !(mic.signal_seen === true && (system.silent === true || (system.unavailable ?? null) !== null));
  const elapsed = formatDuration(status.elapsed_ms);
  $("duration").textContent = elapsed;
  $("live").textContent = elapsed;
  for (const { key, source, silence } of METERS) {
    const s = status[source] ?? {};
    const level = Math.min(1, Math.max(0, Number.isFinite(s.level) ? s.level : 0));
    const track = $(`${key}-meter`);
    track.style.setProperty("--level", level.toFixed(3));
    track.setAttribute("aria-valuenow", String(Math.round(level * 100)));
    const note = $(`${key}-note`);
    note.classList.remove("is-info");
    if (key === "mic" && s.unavailable === "permission_denied") note.textContent = t("micDenied");
    else if (s.silent === true) note.textContent = t(silence);
    else if (s.device_changed === true) {
      note.textContent = t("deviceChanged");
      note.classList.add("is-info");
    } else note.textContent = "";
    track.closest(".meter").classList.toggle("is-silent", s.silent === true);
  }
  if (mic.unavailable === "permission_denied" && !micNoticeShown) {
    micNoticeShown = true;
    showNotice(errorText("microphone_denied"), { action: openSettingsAction("microphone") });
  }
}

function formatDuration(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const two = (n) => String(n).padStart(2, "0");
  return `${two(Math.floor(total / 3600))}:${two(Math.floor(total / 60) % 60)}:${two(total % 60)}`;
}

const shortDateTime = () => new Intl.DateTimeFormat(lang, { dateStyle: "short", timeStyle: "short" });

function defaultTitle() {
  return t("titlePlaceholder", { date: shortDateTime().format(new Date()) });
}

function formatDate(iso) {
  const when = typeof iso === "string" ? new Date(iso) : new Date(NaN);
  return Number.isNaN(when.getTime()) ? "" : shortDateTime().format(when);
}

async function toggleRecording() {
  if (busy !== null || view === null) return;
  if (view.recording) {
    busy = "stopping";
    renderRecorder();
    try {
      setView(await invoke("stop_recording"));
    } catch (error) {
      handleError(error);
    } finally {
      busy = null;
      render();
    }
    return;
  }
  if (!$("consent").checked) {
    showConsentError();
    return;
  }
  busy = "starting";
  micNoticeShown = false;
  clearNotice();
  renderRecorder();
  const title = $("title").value.trim() || defaultTitle();
  try {
    setView(await invoke("start_recording", { title, consent: true }));
    $("title").value = title;
    $("duration").textContent = "00:00:00";
  } catch (error) {
    handleError(error);
  } finally {
    busy = null;
    render();
    $("record").focus();
  }
}

async function signIn() {
  if (busy !== null) return;
  busy = "signing_in";
  clearNotice();
  renderSession();
  if (view && recordingShown()) showNotice(t("signingIn"), { action: cancelAction() });
  try {
    setView(await invoke("sign_in"));
    clearNotice();
  } catch (error) {
    handleError(error);
  } finally {
    busy = null;
    render();
  }
}

function cancelSignIn() {
  invoke("cancel_sign_in").catch(handleError);
}

function openSettingsAction(pane) {
  return { label: t("openSettings"), run: () => invoke("open_privacy_settings", { pane }) };
}

function reconnectAction() {
  return { label: t("reconnect"), run: signIn };
}

function cancelAction() {
  return { label: t("cancelSignIn"), run: () => invoke("cancel_sign_in") };
}

function handleError(error) {
  const code = errorCode(error);
  if (code === "sign_in_cancelled") clearNotice();
  else if (code === "screen_permission_denied")
    noticeWhereSeen(errorText(code), { action: openSettingsAction("screen"), danger: true });
  else if (code === "not_signed_in" || code === "unauthorized")
    noticeWhereSeen(errorText(code), { action: reconnectAction() });
  else if (code === "consent_required") showConsentError();
  else noticeWhereSeen(errorText(code), { danger: true });
}

function showNotice(text, { action = null, danger = false } = {}) {
  $("notice-text").textContent = text;
  $("notice").classList.toggle("is-danger", danger);
  noticeAction = action;
  $("notice-action").hidden = action === null;
  $("notice-action").textContent = action ? action.label : "";
  $("notice").hidden = false;
}

// The recorder's notice, and the same text in the page's message line when the notice is not in
// sight (another page, or the recorder's screen not shown).
function noticeWhereSeen(text, options) {
  showNotice(text, options);
  if (page !== "record" || $("recorder").hidden) $("suite-message").textContent = text;
}

function clearNotice() {
  $("notice").hidden = true;
  noticeAction = null;
}

function showConsentError() {
  $("consent-error").hidden = false;
  $("consent").setAttribute("aria-invalid", "true");
  $("consent").focus();
}

function focusRecorder() {
  if (view?.recording) $("record").focus();
  else if (!$("signed-out").hidden) $("sign-in").focus();
  else if ($("title").value === "") $("title").focus();
  else $("consent").focus();
}

function focusedUpload() {
  const live = uploads.filter((u) => u && u.state !== "failed");
  return live.find((u) => u.client_upload_id === focusId) ?? live[0] ?? null;
}

function renderUploads() {
  const line = $("upload-line");
  $("upload-done").hidden = true;
  line.hidden = false;
  line.classList.remove("is-warning");
  const u = focusedUpload();
  const signedIn = view?.signed_in === true;
  if (u === null) {
    line.textContent = signedIn ? t("uploadIdle") : "";
  } else {
    const counts = { acked: u.acked, total: u.written };
    if (u.state === "done") {
      line.hidden = true;
      $("upload-done").hidden = false;
      $("meeting-link").hidden = !u.web_url;
    } else if (u.state === "sending") {
      line.textContent = u.capture_finished !== true ? t("uploadRecording", counts)
        : u.acked < u.written ? t("uploadProgress", counts) : t("uploadFinalizing");
    } else if (u.state === "retrying") {
      line.textContent = t("uploadRetrying", counts);
    } else if (u.state === "auth_required") {
      line.textContent = signedIn ? errorText("unauthorized") : t("uploadWaiting");
      line.classList.add("is-warning");
    } else {
      line.textContent = errorText(u.code || "default");
      line.classList.add("is-warning");
    }
  }
  const others = u === null ? 0
    : uploads.filter((o) => o && o !== u && o.state !== "done" && o.state !== "failed").length;
  $("upload-more").hidden = others === 0;
  $("upload-more").textContent = others ? t("uploadMore", { count: others }) : "";
  renderFailed();
}

function openMeeting() {
  const u = focusedUpload();
  if (!u || !u.web_url) return;
  let path;
  try {
    path = new URL(u.web_url).pathname;
  } catch {
    return;
  }
  invoke("open_lorvek", { path }).catch(handleError);
}

function button(text, variant) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `mvl-btn mvl-btn--${variant}`;
  b.textContent = text;
  return b;
}

function renderFailed() {
  const failed = uploads.filter((u) => u && u.state === "failed");
  if (!failed.some((u) => u.client_upload_id === confirmingDelete)) confirmingDelete = null;
  $("failed").hidden = failed.length === 0;
  const list = $("failed-list");
  if (failed.length === 0) {
    list.replaceChildren();
    return;
  }
  list.replaceChildren(...failed.map((u) => {
    const item = document.createElement("li");
    item.className = "failed__item";
    item.dataset.id = u.client_upload_id;
    const head = document.createElement("div");
    head.className = "failed__head";
    const badge = document.createElement("span");
    badge.className = "mvl-badge mvl-badge--danger";
    badge.textContent = t("failedBadge");
    const name = document.createElement("span");
    name.className = "failed__name";
    name.textContent = u.title ? String(u.title) : "—";
    const date = document.createElement("span");
    date.className = "failed__date";
    date.textContent = formatDate(u.started_at);
    head.append(badge, name, date);
    const cause = document.createElement("p");
    cause.className = "failed__cause";
    cause.textContent = errorText(u.code || "default");
    item.append(head, cause);
    if (u.client_upload_id === confirmingDelete) {
      const question = document.createElement("p");
      question.className = "failed__confirm";
      question.textContent = t("deleteConfirm");
      const yes = button(t("deleteConfirmAction"), "danger");
      yes.dataset.role = "confirm-delete";
      const no = button(t("deleteCancel"), "quiet");
      no.dataset.role = "cancel-delete";
      item.append(question, yes, no);
    } else {
      const remove = button(t("deleteRecording"), "quiet");
      remove.dataset.role = "delete";
      item.append(remove);
    }
    return item;
  }));
}

function failedClick(e) {
  const b = e.target instanceof Element ? e.target.closest("button[data-role]") : null;
  if (!b) return;
  const id = b.closest(".failed__item").dataset.id;
  if (b.dataset.role === "delete") {
    confirmingDelete = id;
    renderFailed();
    $("failed-list").querySelector('[data-role="cancel-delete"]')?.focus();
  } else if (b.dataset.role === "cancel-delete") {
    confirmingDelete = null;
    renderFailed();
  } else if (b.dataset.role === "confirm-delete") {
    deleteRecording(id);
  }
}

async function deleteRecording(id) {
  if (id !== confirmingDelete) return;
  confirmingDelete = null;
  try {
    setView(await invoke("delete_recording", { clientUploadId: id }));
  } catch (error) {
    handleError(error);
    renderFailed();
  }
}

// ---------------------------------------------------------------------------------------------
// Suite navigation and pages.

const LOCAL_PAGES = new Set(["home", "record", "settings"]);
const OPENINGS = new Set(["open", "quick", "compose"]);
const SUITE_TEXTS = new Set([
  "relogin_loop", "organization_required", "no_entitlement", "installation_revoked", "not_member",
  "no_local_access", "mobile_disabled", "rate_limited", "app_unavailable", "login_failed",
  "mfa_required", "shell_update_required",
]);

const appsOf = (s) => (Array.isArray(s?.apps) ? s.apps : []);
const hasSuite = () => Object.keys(suite).length > 0;

function allowed(id) {
  if (id === ACCOUNT) return Boolean(suite.profile);
  return appsOf(suite).some((a) => a && a.slug === id && a.granted === true);
}

function hasViewAccess(next, id) {
  if (id === ACCOUNT) return next.canOpenAccount === true;
  return appsOf(next).some((a) => a && a.slug === id && a.granted === true);
}

function canCompose(s) {
  return Boolean(s.profile) && s.canOpenAccount === true && !s.update;
}

// Steps the product views back behind the local page; the answer, or an error.
async function stepBack() {
  try {
    return (await command("local")) ?? {};
  } catch {
    return { error: "local" };
  }
}

async function trayRequest(target) {
  try {
    await command("reveal");
  } catch {
    // The window is shown anyway by the next steps where it can be.
  }
  if (typeof target === "string" && target !== "") openPage(target);
}

async function openPage(target, quick = false, question = null) {
  closePalette();
  if (pending || view === null || !hasSuite()) {
    waiting = () => openPage(target, quick, question);
    return;
  }
  menu(false);
  if (target === ACCOUNT) {
    if (!allowed(ACCOUNT)) return;
    if (question !== null) {
      const asked = String(question).trim();
      if (!canCompose(suite) || asked === "") return;
      await suiteAction("compose", target, asked);
      return;
    }
    await openAccountInBrowser();
    return;
  }
  if (target === "record" && !view.recording && (suite.update || !allowed(RECORDER))) target = RECORDER;
  if ((!suite.profile || suite.update) && target !== "settings" && target !== "record") target = "home";
  if (target === "home" && !suite.profile && suite.canLogout === true && !suite.update) {
    await suiteAction("load");
    return;
  }
  const local = LOCAL_PAGES.has(target);
  if (!local && allowed(target) && !suite.update) {
    await suiteAction(quick ? "quick" : "open", target);
    return;
  }
  if (page === "app") {
    const answer = await stepBack();
    if (answer.error) {
      $("suite-message").textContent = t("suiteError");
      return;
    }
  }
  selected = local ? "" : target;
  page = local ? target : "unassigned";
  if (page === "unassigned") $("missing-name").textContent = t(`name_${target}`);
  if (suite.profile || page === "settings") {
    $("suite-message").textContent = "";
    $("suite-retry").hidden = true;
  }
  $("content").scrollTop = 0;
  renderSuiteControls();
  if (page === "home") {
    $("query").value = "";
    searchHome();
  }
  if (page === "record") focusRecorder();
}

async function suiteAction(action, value = null, question = null) {
  if (pending) return;
  pending = true;
  menu(false);
  const opening = OPENINGS.has(action);
  if (action !== "relogin") {
    if (action === "compose") retryAction = () => openPage(value, false, question);
    else if (action === "open" || action === "quick") retryAction = () => suiteAction(action, value);
    else retryAction = () => suiteAction("load");
  }
  renderSuiteControls();
  $("suite-retry").hidden = true;
  $("suite-message").textContent = suite.profile ? "" : t(action === "login" ? "signingIn" : "loading");
  try {
    let next;
    try {
      next = await command(action, question ?? value);
    } catch {
      if (action === "relogin") expired.add(value);
      else renderSuite({ ...suite, error: "local" });
      return;
    }
    if (next === null || typeof next !== "object") next = { error: "local" };
    await takeAnswer(action, value, question, opening, next);
  } finally {
    pending = false;
    renderSuiteControls();
    const run = waiting;
    waiting = undefined;
    run?.();
  }
}

async function takeAnswer(action, value, question, opening, next) {
  if (action === "compose" && next.error === "account_view_unavailable" && canCompose(next)) {
    retryAction = () => suiteAction("load");
    renderSuite({ ...next, error: null });
    await openAccountInBrowser(question);
    return;
  }
  if (recoverable(next, action === "relogin" ? value : null)) return;
  offline = false;
  if (action === "load" && !next.error && next.profile && next.active === suite.active && selected !== ""
      && allowed(selected) && hasViewAccess(next, selected)) {
    renderSuite(next);
    loadRecent();
    return;
  }
  if (opening && !next.error) {
    dismissed = "";
    if (action === "compose") retryAction = () => suiteAction("load");
    if (action !== "open" || next.fresh === true) expired.delete(value);
  }
  const leavingApp = page === "app";
  page = "home";
  selected = "";
  if (opening && !next.error && next.profile) {
    selected = value;
    page = "app";
  } else if (opening || next.error || leavingApp) {
    await stepBack();
    if (opening && next.error === "no_entitlement") {
      selected = value;
      page = "unassigned";
      $("missing-name").textContent = t(`name_${value}`);
    }
  }
  $("content").scrollTop = 0;
  $("query").value = "";
  renderSuite(next);
  if (!opening && !next.error) loadRecent();
}

// Whether an answer can be taken without leaving the current page.
function recoverable(next, slug) {
  if (!next.profile || next.update || next.active !== suite.active) return false;
  if (typeof slug === "string" && slug !== "" && hasViewAccess(next, slug)
      && !["not_member", "organization_required", "no_local_access"].includes(next.error)) {
    if (next.error) expired.add(slug);
    else {
      expired.delete(slug);
      if (dismissed === slug) dismissed = "";
    }
    renderSuite({ ...next, error: null });
    return true;
  }
  if (next.error === "app_unavailable" || next.error === "rate_limited") {
    offline = true;
    renderSuite({ ...next, error: null });
    return true;
  }
  return false;
}

// A pushed suite view ("suite://state") or one that answered a home request.
async function receiveSuite(payload) {
  if (payload === null || typeof payload !== "object") return;
  if (recoverable(payload, payload.relogin)) return;
  if (!(view?.recording && page !== "app")) {
    if (payload.error || payload.update || !payload.profile || payload.active !== suite.active) {
      await stepBack();
      selected = "";
      page = "home";
    }
  }
  renderSuite(payload);
}

function renderSuite(next) {
  const changed = next.active !== suite.active || !suite.profile || !next.profile || Boolean(next.update);
  if (changed) {
    recent = [];
    summaryHome = undefined;
    panels.render(null);
    summaryRequest += 1;
    expired = new Set();
    dismissed = "";
    offline = false;
  }
  suite = next;
  const organizations = Array.isArray(next.profile?.organizations) ? next.profile.organizations.filter(Boolean) : [];
  const active = organizations.find((o) => o.id === next.active) ?? null;
  if (!next.profile) menu(false);

  const user = next.profile?.user ?? {};
  const name = (typeof user.name === "string" && user.name.trim()) || (typeof user.email === "string" && user.email) || t("appName");
  $("person").textContent = name;
  $("profile").title = name;
  const parts = name.split(/\s+/).filter(Boolean);
  const ends = parts.length > 1 ? [parts[0], parts[parts.length - 1]] : parts;
  $("initials").textContent = ends.map((p) => Array.from(p)[0]).join("").toUpperCase();

  const select = $("organizations");
  select.replaceChildren(...organizations.map((o) => {
    const option = document.createElement("option");
    option.value = String(o.id);
    option.textContent = String(o.name ?? "");
    option.selected = o === active;
    return option;
  }));
  select.hidden = organizations.length === 0;
  document.querySelector('label[for="organizations"]').hidden = organizations.length === 0;
  $("organization").textContent = active?.name ? String(active.name) : "";
  $("restricted").textContent = !active ? t("not_member") : active.audience === "individual" ? t("organization_required") : "";
  $("missing-reason").textContent = active?.audience === "individual" ? t("organization_required") : t("no_entitlement");
  $("version").textContent = t("version", { version: next.version ?? view?.current_version });

  renderRail();
  if (changed) loadSummary();
  $("suite-message").textContent = suiteMessage(next);
  $("suite-retry").hidden = !["app_unavailable", "rate_limited", "local"].includes(next.error);
  renderHome();
  if (titlePalette.isOpen()) searchTitle();
  renderRecent();
  renderSuiteControls();
}

function suiteMessage(next) {
  const code = next.error;
  if (!code) return "";
  if (next.update && !view?.recording) return "";
  if (code === "no_entitlement" && page === "unassigned") return "";
  if (code === "browser" || code === "keychain") return errorText(code);
  return SUITE_TEXTS.has(code) ? t(code) : t("suiteError");
}

function renderSuiteControls() {
  const recording = Boolean(view?.recording);
  const profile = Boolean(suite.profile);
  const account = profile && !suite.update;
  renderBanner();
  $("identity").hidden = !profile && suite.canLogout !== true;
  $("directory").hidden = !(account && appsOf(suite).length > 0);
  $("record-link").hidden = !(recording || (account && allowed(RECORDER)));
  $("live").hidden = !recording;
  $("live").textContent = $("duration").textContent;
  $("lorvek").hidden = page !== "record";
  $("account-link").hidden = !allowed(ACCOUNT);
  $("suite-logout").hidden = !profile && suite.canLogout !== true;
  $("suite-logout").disabled = pending || recording;
  renderUpdate();
  $("welcome").hidden = !(page === "home" && hasSuite() && !profile && !suite.update && suite.canLogout !== true);
  $("mandatory").hidden = !(page === "home" && Boolean(suite.update));
  $("home").hidden = !(page === "home" && account);
  $("settings").hidden = page !== "settings";
  $("unassigned").hidden = page !== "unassigned";
  for (const id of ["organizations", "suite-login", "suite-retry"]) $(id).disabled = pending;
  const current = selected !== "" ? selected : page;
  for (const row of document.querySelectorAll("[data-page]")) {
    const on = row.dataset.page === current;
    row.classList.toggle("active", on);
    row.setAttribute("aria-current", on ? "page" : "false");
  }
}

function bannerSession() {
  return page === "app" && expired.has(selected) && dismissed !== selected;
}

function renderBanner() {
  const session = bannerSession();
  const visible = Boolean(suite.profile) && !suite.update && (session || offline);
  const banner = $("suite-banner");
  if (banner.hidden === visible) {
    banner.hidden = !visible;
    command("banner", visible ? "true" : "false").catch(ignore);
  }
  if (!visible) return;
  if (session) {
    const product = selected;
    $("banner-message").textContent = t("railExpired", { app: t(`name_${product}`) });
    $("banner-action").textContent = t("railLogin");
    bannerRun = () => suiteAction("relogin", product);
  } else {
    $("banner-message").textContent = t("railOffline");
    $("banner-action").textContent = t("railRetry");
    bannerRun = () => retryAction();
  }
  $("banner-action").disabled = pending;
  $("banner-close").setAttribute("aria-label", t("railClose"));
}

async function loadRecent() {
  if (!suite.active || !suite.profile || suite.update) return;
  let answer;
  try {
    answer = await command("notifications", lang);
  } catch {
    return;
  }
  if (answer === null || typeof answer !== "object") return;
  if (!Object.hasOwn(answer, "items")) {
    if (!answer.profile || answer.update) receiveSuite(answer);
    return;
  }
  if (Array.isArray(answer.items) && answer.active === suite.active && suite.profile) {
    recent = answer.items;
    renderRecent();
  }
}

function renderRecent() {
  let rows = suite.profile && !suite.update
    ? recent.filter((i) => i && typeof i.app === "string" && allowed(i.app) && typeof i.created_at === "string"
        && !Number.isNaN(Date.parse(i.created_at)) && typeof i.title === "string" && i.title.trim() !== "")
    : [];
  // An item given twice (same id) is listed once.
  const seen = new Set();
  rows = rows.filter((i) => {
    if (typeof i.id !== "string" && typeof i.id !== "number") return true;
    if (seen.has(i.id)) return false;
    seen.add(i.id);
    return true;
  });
  $("recent").hidden = rows.length === 0;
  const age = new Intl.RelativeTimeFormat(lang, { style: "narrow" });
  $("items").replaceChildren(...rows.map((item) => {
    const row = document.createElement("button");
    row.type = "button";
    row.dataset.app = item.app;
    const title = document.createElement("span");
    title.textContent = String(item.title ?? "");
    row.title = title.textContent;
    const time = document.createElement("time");
    time.dateTime = item.created_at;
    const minutes = Math.max(0, Math.floor((Date.now() - Date.parse(item.created_at)) / 60000));
    time.textContent = minutes < 60 ? age.format(-minutes, "minute")
      : minutes < 1440 ? age.format(-Math.floor(minutes / 60), "hour")
      : age.format(-Math.floor(minutes / 1440), "day");
    row.append(glyph(item.app), title, time);
    return row;
  }));
}

async function openAccountInBrowser(question = null) {
  const message = $("suite-message");
  if (message.textContent === errorText("browser")) message.textContent = "";
  try {
    await invoke("open_account", { question });
  } catch {
    message.textContent = errorText("browser");
    $("suite-retry").hidden = true;
  }
}

// ---------------------------------------------------------------------------------------------
// The rail, the home view and the title-bar palette: the modules draw them, this wires them to
// the suite view and the native side.

function renderRail() {
  const apps = suite.profile && !suite.update ? appsOf(suite) : [];
  railView.render(apps, summaryHome, expired);
}

function renderQuery() {
  const query = $("query");
  const enabled = canCompose(suite);
  query.disabled = !enabled;
  if (!enabled) query.value = "";
  const text = t(enabled ? "assistant_home_ask" : "home_unavailable");
  query.placeholder = text;
  query.setAttribute("aria-label", text);
}

// The title, the question field, the catalogue and the home search at every suite view.
function renderHome() {
  const organizations = Array.isArray(suite.profile?.organizations) ? suite.profile.organizations : [];
  const active = organizations.find((o) => o && o.id === suite.active);
  const org = typeof active?.name === "string" ? active.name.trim() : "";
  $("home-title").textContent = org !== ""
    ? t("assistant_home_lead", { org }).replace(/ +\?$/, "\u202F?")
    : t("question");
  renderQuery();
  catalog = catalogue(suite, t, (id, quick) => openPage(id, quick));
  if (homeSearch.isOpen() || $("query").value === "") searchHome();
}

function searchHome() {
  homeSearch.search();
}

function searchTitle() {
  titlePalette.search();
}

function openPalette() {
  titlePalette.open();
}

function closePalette() {
  titlePalette.close();
}

// The summary of the active organisation, drawn when it is still the one asked for.
async function loadSummary() {
  if (!suite.active || !suite.profile || suite.update) return;
  lastSummary = performance.now();
  const request = ++summaryRequest;
  let answer;
  try {
    answer = await command("summary", trayLocale().slice(0, 2).toLowerCase());
  } catch {
    return;
  }
  if (request !== summaryRequest) return;
  const taken = summaryAnswer(answer, suite.active);
  if (taken.suite) {
    await receiveSuite(taken.suite);
    return;
  }
  if (!taken.home) return;
  summaryHome = taken.home;
  panels.render(summaryHome, lang, taken.attention);
  renderRail();
  renderSuiteControls();
}

// Saves the home layout; true when the account service kept it for the current organisation.
async function saveLayout(layout) {
  if (pending) return false;
  summaryRequest += 1;
  let answer;
  try {
    answer = await command("home_layout", layoutValue(layout));
  } catch {
    return false;
  }
  const taken = savedAnswer(answer, suite.active);
  if (taken.suite) await receiveSuite(taken.suite);
  return taken.saved;
}

main();
