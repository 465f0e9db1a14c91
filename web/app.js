// The page of window main: it makes the page's parts, wires them to one another and to the
// shell's bridge, and starts them. The parts are the window's chrome (chrome.js), the recorder
// page (recorder.js), the settings page (settings.js), the suite navigation (suite.js), and the
// home panels, the rail and the palette that those draw in (home.js, rail.js, palette.js).
//
// It talks to the native side only through the shell's bridge (`invoke` a command, `listen` to an
// event) and keeps nothing outside memory but the preferences "compact" (chrome.js) and
// "language" (i18n.js). Text that comes from the native side is always set as text, never as
// markup.
import { t, errorText, errorCode, applyStaticTexts, trayLocale } from "./i18n.js";
import { createHome } from "./home.js";
import { createRail, ACCOUNT } from "./rail.js";
import { createTitlePalette, createHomeSearch } from "./palette.js";
import { createChrome } from "./chrome.js";
import { createRecorder } from "./recorder.js";
import { createSettings } from "./settings.js";
import { createSuite } from "./suite.js";

const $ = (id) => document.getElementById(id);
const ignore = () => {};

const invoke = (cmd, args) => window.__SHELL__.invoke(cmd, args);
const listen = (event, handler) => window.__SHELL__.listen(event, handler);
const command = (action, value = null) => invoke("suite_action", { action, value });
// The page's message line, shared by the recorder and the settings.
const message = (text) => {
  $("suite-message").textContent = text;
};

let view = null;   // the last state document
const state = () => view;

const chrome = createChrome(document, {
  invoke, command, state,
  fail: (error) => recorder.handleError(error),
  openPalette: () => titlePalette.open(),
  closePalette: () => titlePalette.close(),
});
const recorder = createRecorder($("lorvek"), {
  invoke,
  onView: (next) => setView(next),
  controls: () => suite.renderControls(),
  live: (text) => {
    $("live").textContent = text;
  },
  onScreen: () => suite.onPage("record"),
  message,
});
const settings = createSettings($("settings"), {
  invoke,
  checkUpdate: (button) => chrome.checkUpdate(button),
  onLanguage: () => {
    translate();
    suite.redraw();
    recorder.render();
    suite.reload();
  },
  message,
});
const panels = createHome($("home-panels"), {
  t,
  openPage: (target) => suite.openPage(target),
  compose: (text) => {
    if (!suite.canCompose()) return;
    $("query").value = text;
    $("query").focus();
    suite.openPage(ACCOUNT, false, text);
  },
  reload: () => suite.loadSummary(),
  save: (layout) => suite.saveLayout(layout),
});
const rail = createRail({
  products: $("products"), tools: $("tools"), utilities: $("utilities"), directory: $("directory"),
  t, open: (id) => suite.openPage(id),
  send: (names) => command("rail", JSON.stringify(names)).catch(ignore),
});
const titlePalette = createTitlePalette({
  input: $("title-query"), list: $("title-results"), area: $("title-search"),
  entries: () => suite.entries(),
  report: (open) => command("palette", open ? "true" : "false").catch(ignore),
  before: () => chrome.menu(false),
  empty: () => t("railEmpty"),
});
const homeSearch = createHomeSearch({
  input: $("query"), list: $("results"), panels: $("home-panels"), entries: () => suite.catalog(),
  ask: (text) => suite.openPage(ACCOUNT, false, text),
});
const suite = createSuite(document, {
  invoke, command, state, recorder, chrome, settings, panels, rail, titlePalette, homeSearch,
});

// Takes a state document: an answer of a recorder command or "lorvek://state".
function setView(next) {
  if (next === null || typeof next !== "object") return;
  chrome.take(view, next);
  view = next;
  recorder.take(next);
}

// The page's texts in the current language (at start-up and after each change of language).
function translate() {
  applyStaticTexts();
  recorder.placeholder();
  settings.translate();
  chrome.translate();
  suite.renderQuery();
  invoke("set_tray_locale", { locale: trayLocale() }).catch(recorder.handleError);
  command("shortcut", t("railSearch")).catch(ignore);
}

async function main() {
  applyStaticTexts();  // the texts at once; the start-up's own translate follows
  try {
    await listen("suite://palette", () => titlePalette.open());
    await listen("morvelin://tray-open-app", (e) => suite.trayRequest(e?.payload?.slug));
    await listen("lorvek://tray-record", () => suite.trayRequest("record"));
    await chrome.start();
    translate();
    await listen("lorvek://state", (e) => setView(e.payload));
    await listen("lorvek://uploads", (e) => recorder.uploads(e.payload));
    await listen("lorvek://recorder", (e) => recorder.levels(e.payload));
    // A full or read-only disk says so; any other end (a device or a permission lost) keeps
    // the general text.
    await listen("lorvek://interrupted", (e) =>
      recorder.notice(e?.payload?.code === "storage" ? errorText("storage") : t("interrupted"), {
        danger: true,
      }),
    );
    setView(await invoke("get_state"));
    await listen("suite://state", (e) => suite.receive(e.payload));
    await listen("suite://focus", () => suite.focus());
    await listen("suite://rail", (e) => {
      if (typeof e.payload === "string") rail.openShortcut(e.payload);
    });
    setInterval(() => suite.loadSummary(), 300000);
    setInterval(() => suite.renderRecent(), 60000);
    await suite.suiteAction("load");
  } catch (error) {
    // The recorder's notice is only seen on its page: the failure is also written where the
    // user is.
    recorder.notice(errorText(errorCode(error)), { danger: true });
  }
}

main();
