// Suite navigation and pages: the suite view that every suite action answers, which page the
// workspace shows (home, record, settings, a product's view or its missing access), the banner,
// the identity footer, the recent items, the organisation summary and the catalogue that the
// palette and the home search look through.
//
//   const suite = createSuite(document, {invoke, command, state, recorder, chrome, settings,
//                                        panels, rail, titlePalette, homeSearch});
//   suite.receive(view);              // "suite://state"
//   suite.openPage("settings");       // a local page, a product or the account service
//
// `state()` is the last state document (null before the first). `panels`, `rail`, `titlePalette`
// and `homeSearch` are the views of home.js, rail.js and palette.js, made by the caller with this
// module's functions as their actions.
import { t, errorText, trayLocale, lang } from "./i18n.js";
import { summaryAnswer, savedAnswer, layoutValue } from "./home.js";
import { catalogue } from "./palette.js";
import { row, ACCOUNT, RECORDER } from "./rail.js";

const ignore = () => {};

export function createSuite(root, deps) {
  const { invoke, command, state, recorder, chrome, settings, panels, rail, titlePalette, homeSearch } = deps;
  const $ = (id) => root.querySelector(`#${id}`);
  const menu = (open) => chrome.menu(open);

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
  let bannerRun = null;         // what the banner's button runs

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
    if (pending || state() === null || !hasSuite()) {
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
    if (target === "record" && !state().recording && (suite.update || !allowed(RECORDER))) target = RECORDER;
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
    if (page === "record") recorder.focus();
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
    if (!(state()?.recording && page !== "app")) {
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
    root.querySelector('label[for="organizations"]').hidden = organizations.length === 0;
    $("organization").textContent = active?.name ? String(active.name) : "";
    $("restricted").textContent = !active ? t("not_member") : active.audience === "individual" ? t("organization_required") : "";
    $("missing-reason").textContent = active?.audience === "individual" ? t("organization_required") : t("no_entitlement");
    settings.version(next.version ?? state()?.current_version);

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
    if (next.update && !state()?.recording) return "";
    if (code === "no_entitlement" && page === "unassigned") return "";
    if (code === "browser" || code === "keychain") return errorText(code);
    return SUITE_TEXTS.has(code) ? t(code) : t("suiteError");
  }

  function renderSuiteControls() {
    const recording = Boolean(state()?.recording);
    const profile = Boolean(suite.profile);
    const account = profile && !suite.update;
    renderBanner();
    $("identity").hidden = !profile && suite.canLogout !== true;
    $("directory").hidden = !(account && appsOf(suite).length > 0);
    $("record-link").hidden = !(recording || (account && allowed(RECORDER)));
    $("live").hidden = !recording;
    $("live").textContent = recorder.elapsed();
    $("lorvek").hidden = page !== "record";
    $("account-link").hidden = !allowed(ACCOUNT);
    $("suite-logout").hidden = !profile && suite.canLogout !== true;
    $("suite-logout").disabled = pending || recording;
    chrome.renderUpdate();
    $("welcome").hidden = !(page === "home" && hasSuite() && !profile && !suite.update && suite.canLogout !== true);
    $("mandatory").hidden = !(page === "home" && Boolean(suite.update));
    $("home").hidden = !(page === "home" && account);
    $("settings").hidden = page !== "settings";
    $("unassigned").hidden = page !== "unassigned";
    for (const id of ["organizations", "suite-login", "suite-retry"]) $(id).disabled = pending;
    const current = selected !== "" ? selected : page;
    for (const link of root.querySelectorAll("[data-page]")) {
      const on = link.dataset.page === current;
      link.classList.toggle("active", on);
      link.setAttribute("aria-current", on ? "page" : "false");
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
      const b = row(item.title, null, item.app);
      b.title = item.title;
      const time = document.createElement("time");
      time.dateTime = item.created_at;
      const minutes = Math.max(0, Math.floor((Date.now() - Date.parse(item.created_at)) / 60000));
      time.textContent = minutes < 60 ? age.format(-minutes, "minute")
        : minutes < 1440 ? age.format(-Math.floor(minutes / 60), "hour")
        : age.format(-Math.floor(minutes / 1440), "day");
      b.append(time);
      return b;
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
    rail.render(apps, summaryHome, expired);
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
    const item = e.target instanceof Element ? e.target.closest("button[data-app]") : null;
    if (item) openPage(item.dataset.app);
  });
  $("banner-action").addEventListener("click", () => bannerRun?.());
  $("banner-close").addEventListener("click", () => {
    if (bannerSession()) dismissed = selected;
    else offline = false;
    renderBanner();
  });

  return {
    openPage,
    suiteAction,
    receive: receiveSuite,
    trayRequest,
    loadSummary,
    saveLayout,
    // The home panels ask again when the window comes back after 30 s or more.
    focus() {
      if (performance.now() - lastSummary >= 30000) loadSummary();
    },
    // After a change of language: the suite view drawn again, then its texts asked again.
    redraw: () => renderSuite(suite),
    reload() {
      loadRecent();
      loadSummary();
    },
    renderQuery,
    renderRecent,
    renderControls: renderSuiteControls,
    canCompose: () => canCompose(suite),
    catalog: () => catalog,
    entries: () => (suite.profile && !suite.update ? catalog : []),
    onPage: (name) => page === name,
  };
}
