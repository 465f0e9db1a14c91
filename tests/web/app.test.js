// The page's controller in Chromium with the fake bridge: the start-up order, the update notice,
// the recorder page and its uploads, error texts, page transitions, and that native text never
// becomes markup.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumForFile, until } from "./harness.js";
import { SIGNED_OUT_SUITE } from "./home-fixture.js";

const chromium = chromiumForFile();

const STATE = {
  signed_in: true,
  via_portal: false,
  account: { organization: "Atelier Nord", name: "Ana Lopez", email: "ana@atelier.test" },
  current_version: "1.0.11",
  permissions: { screen: "granted", microphone: "granted" },
  recording: null,
  uploads: [],
  update_phase: "idle",
  update_manual: false,
  stopping: false,
};

const SUITE = {
  profile: {
    user: { name: "Ana  María Lopez", email: "ana@atelier.test" },
    organizations: [
      { id: "o1", name: "Atelier Nord", audience: "organization" },
      { id: "o2", name: "Solo", audience: "individual" },
    ],
  },
  active: "o1",
  apps: [
    { slug: "lorvek", granted: true, quick: true },
    { slug: "sign", granted: true, quick: true },
    { slug: "notes", granted: false, quick: false },
  ],
  update: false,
  canLogout: true,
  canOpenAccount: true,
  error: null,
  version: "1.0.11",
};

// Answers of a started page: the state document, the suite view for every suite action (the
// window actions ignore it), and the commands that answer null.
function answers(extra = {}, { state = STATE, suite = SUITE } = {}) {
  return {
    get_state: { ok: state },
    suite_action: { ok: suite },
    "suite_action:local": { ok: { error: null } },
    "suite_action:notifications": { ok: { items: [], active: suite.active ?? null } },
    set_tray_locale: { ok: null },
    ...extra,
  };
}

// A page whose start-up has run to its end: the "load" answered and taken, and the requests that
// its answer leads to (the rail's names, the summary, the recent list) answered and drawn.
async function started(options = {}) {
  const ui = await chromium.open({ ...options, answers: options.answers ?? answers() });
  await ui.page.waitForFunction(() =>
    window.__fakeBridge.calls.some((c) => c.cmd === "suite_action" && c.args.action === "load"));
  await ui.settled();
  return ui;
}

const shown = (page, id) => page.evaluate((i) => {
  const e = document.getElementById(i);
  return !e.hidden && e.getClientRects().length > 0;
}, id);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const invokes = async (ui, cmd) => (await ui.calls()).filter((c) => c.kind === "invoke" && c.cmd === cmd);
const actions = async (ui) => (await invokes(ui, "suite_action")).map((c) => c.args.action);
// Waits until the page has sent the suite action `name` `times` times in all, and has taken every
// answer.
async function actionDone(ui, name, times = 1) {
  await until(async () => (await actions(ui)).filter((a) => a === name).length >= times, `${times} × ${name}`);
  await ui.settled();
}

test("start-up: listeners, collapse awaited, texts, recorder listeners, state, suite listeners, load", async () => {
  const ui = await started();
  const calls = (await ui.calls()).map((c) => c.kind === "listen" ? `listen ${c.event}`
    : c.cmd === "suite_action" ? `suite_action ${c.args.action} ${c.args.value}`
    : `${c.cmd} ${JSON.stringify(c.args)}`);
  assert.deepEqual(calls.slice(0, 16), [
    "listen suite://palette",
    "listen morvelin://tray-open-app",
    "listen lorvek://tray-record",
    "suite_action collapse true",
    'set_tray_locale {"locale":"fr-FR"}',
    "suite_action shortcut Rechercher dans Morvelin",
    "listen lorvek://state",
    "listen lorvek://uploads",
    "listen lorvek://recorder",
    "listen lorvek://interrupted",
    "get_state {}",
    "listen suite://state",
    "listen suite://focus",
    "listen suite://rail",
    "suite_action load null",
    // The answer's products go to the Window menu in the rail's family order; the new
    // organisation's summary, then the recent list are asked for last.
    'suite_action rail ["Paraphe","Lorvek"]',
  ]);
  assert.equal(calls[16], "suite_action summary fr");
  assert.equal(calls[17], "suite_action notifications fr");
  assert.equal(await shown(ui.page, "home"), true);
  assert.equal(await text(ui.page, "initials"), "AL");
  assert.equal(await ui.page.evaluate(() => document.querySelector("#title-search kbd").textContent), "Ctrl K");
  await ui.assertClean();
  await ui.close();
});

test("the sidebar preference: expanded stays expanded; the identity menu widens a compact sidebar", async () => {
  const wide = await started({ storage: { compact: "false" } });
  assert.equal(await wide.page.evaluate(() => document.body.classList.contains("compact")), false);
  await wide.page.click("#profile");
  await wide.page.click("#profile");
  assert.deepEqual((await actions(wide)).filter((a) => a === "collapse"), ["collapse"]);
  assert.equal((await invokes(wide, "suite_action"))[0].args.value, "false");
  await wide.close();

  const narrow = await started();
  await narrow.page.click("#profile");
  assert.equal(await shown(narrow.page, "account-menu"), true);
  await narrow.page.keyboard.press("Escape");
  const values = (await invokes(narrow, "suite_action")).filter((c) => c.args.action === "collapse").map((c) => c.args.value);
  assert.deepEqual(values, ["true", "false", "true"]);
  assert.equal(await narrow.page.evaluate(() => document.getElementById("profile").getAttribute("aria-expanded")), "false");
  // The collapse button stores the choice.
  await narrow.page.click("#collapse");
  assert.equal(await narrow.page.evaluate(() => [localStorage.getItem("compact"), document.body.className, document.getElementById("collapse").textContent].join()), "false,,«");
  await narrow.assertClean();
  await narrow.close();
});

test("a failed start-up step stops the start and is shown on the page the user is on", async () => {
  const cases = [
    { get_state: { err: { code: "storage" } }, shows: "Impossible d'écrire l'enregistrement sur le disque." },
    { get_state: { err: "no code" }, shows: "Une erreur est survenue. Réessayez." },
  ];
  for (const c of cases) {
    const ui = await chromium.open({ answers: answers({ get_state: c.get_state }) });
    // The failure written is the start-up's last step: nothing can follow it.
    await ui.page.waitForFunction((shows) => ["suite-message", "notice-text"]
      .every((id) => document.getElementById(id).textContent === shows), c.shows);
    const calls = await ui.calls();
    assert.equal(calls.some((x) => x.event === "suite://state"), false);
    assert.equal(calls.some((x) => x.args?.action === "load"), false);
    assert.equal(await shown(ui.page, "suite-message"), true);
    assert.equal(await text(ui.page, "suite-message"), c.shows);
    assert.equal(await text(ui.page, "notice-text"), c.shows);
    await ui.assertClean();
    await ui.close();
  }
});

test("the update notice and the sidebar button by phase, manual check, capture and deferral", async () => {
  const ui = await started({ clock: true });
  const look = () => ui.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      notice: !$("update").hidden, text: $("update-text").textContent, restart: !$("restart").hidden,
      side: !$("sidebar-update").hidden, sideText: $("sidebar-update-text").textContent,
      icon: $("sidebar-update-icon").textContent, sideEnabled: !$("sidebar-update").disabled,
      check: !$("check").disabled,
    };
  });
  const state = (s) => ui.emit("lorvek://state", { ...STATE, ...s });
  const table = [
    [{ update_phase: "idle", update_manual: true }, { notice: false, side: false, check: true }],
    [{ update_phase: "checking", update_manual: true }, { notice: true, text: "Recherche de mise à jour…", icon: "…", side: true, sideEnabled: false, check: false }],
    [{ update_phase: "checking", update_manual: false }, { notice: false, side: false, check: true }],
    [{ update_phase: "downloading", update_manual: true }, { notice: true, text: "Téléchargement de la mise à jour…", icon: "↓" }],
    [{ update_phase: "downloading", update_manual: true, recording: { client_upload_id: "r1" } }, { notice: false, side: false }],
    [{ update_phase: "ready", update_version: "1.1.0" }, { notice: true, text: "Morvelin 1.1.0 est prête.", restart: true, sideText: "Redémarrer pour installer 1.1.0", icon: "↻", sideEnabled: true, check: false }],
    [{ update_phase: "ready", update_version: "1.1.0", stopping: true }, { notice: false, side: false }],
    [{ update_phase: "ready", update_version: "1.1.0", update_deferred: true, recording: { client_upload_id: "r1" } },
      { notice: true, text: "La mise à jour sera proposée après l'enregistrement.", sideText: "La mise à jour sera proposée après l'enregistrement.", icon: "…", sideEnabled: false, check: false }],
  ];
  for (const [s, want] of table) {
    await state(s);
    const seen = await look();
    for (const [k, v] of Object.entries(want)) assert.equal(seen[k], v, `${JSON.stringify(s)}: ${k}`);
  }
  // A manual check that ends up to date shows for 6 s; a repeated "failed" keeps its first timer;
  // a periodic check shows nothing.
  await state({ update_phase: "up_to_date", update_manual: true });
  assert.equal((await look()).text, "Morvelin est à jour (version 1.0.11).");
  await ui.page.clock.runFor(5900);
  assert.equal((await look()).notice, true);
  await ui.page.clock.runFor(200);
  assert.equal((await look()).notice, false);
  await state({ update_phase: "failed", update_manual: true });
  await ui.page.clock.runFor(4000);
  await state({ update_phase: "failed", update_manual: true });
  await ui.page.clock.runFor(2100);
  assert.equal((await look()).notice, false);
  await state({ update_phase: "up_to_date", update_manual: false });
  assert.equal((await look()).notice, false);
  // "morvelin://show-update" has no handler.
  assert.equal((await ui.calls()).some((c) => c.event === "morvelin://show-update"), false);
  await ui.assertClean();
  await ui.close();
});

test("update buttons: a failure of the check is ignored or shown where the user is", async () => {
  const ui = await started({ answers: answers({
    check_update: [{ err: { code: "update_failed" } }, { err: { code: "network" } }],
    open_privacy_settings: { err: { code: "browser" } },
  }) });
  await ui.page.click("#profile");
  await ui.page.click("#settings-link");
  assert.equal(await shown(ui.page, "settings"), true);
  await ui.page.click("#check");
  assert.equal(await text(ui.page, "suite-message"), "");
  await ui.page.click("#check");
  await until(async () => (await invokes(ui, "check_update")).length === 2, "the second check");
  await ui.settled();
  assert.equal(await text(ui.page, "suite-message"), "Pas de connexion à Lorvek. Nouvel essai automatique.");
  assert.equal(await ui.page.evaluate(() => document.getElementById("check").disabled), false);
  await ui.page.click("#microphone");
  await until(async () => (await invokes(ui, "open_privacy_settings")).length > 0, "the privacy settings asked for");
  await ui.settled();
  assert.equal(await text(ui.page, "suite-message"), "Impossible d'ouvrir le navigateur.");
  assert.deepEqual((await invokes(ui, "open_privacy_settings")).map((c) => c.args), [{ pane: "microphone" }]);
  // The language select changes every text at once.
  await ui.page.selectOption("#language", "en");
  assert.equal(await text(ui.page, "check"), "Check for updates");
  assert.equal(await ui.page.evaluate(() => localStorage.getItem("language")), "en");
  await ui.assertClean();
  await ui.close();
});

test("recording: consent required, default title, busy label, meters, voice-only and microphone notices", async () => {
  const recording = { client_upload_id: "r1", title: "x", started_at: "2026-12-26T10:00:00Z" };
  const ui = await started({ answers: answers({
    start_recording: { ok: { ...STATE, recording }, delay: 300 },
    stop_recording: { ok: { ...STATE, recording: null } },
  }) });
  await ui.page.click("#record-link");
  assert.equal(await shown(ui.page, "lorvek"), true);
  assert.equal(await ui.page.evaluate(() => document.activeElement.id), "title");
  // Unticked: the button says so to assistive technology but stays clickable; nothing is sent,
  // the error is shown with the focus on the box.
  await ui.page.click("#record", { force: true });
  assert.equal((await invokes(ui, "start_recording")).length, 0);
  assert.equal(await shown(ui.page, "consent-error"), true);
  assert.equal(await ui.page.evaluate(() => [document.activeElement.id, document.getElementById("consent").getAttribute("aria-invalid")].join()), "consent,true");
  await ui.page.check("#consent");
  assert.equal(await shown(ui.page, "consent-error"), false);
  // A blank title sends the default one, which the field then shows.
  await ui.page.fill("#title", "   ");
  const placeholder = await ui.page.evaluate(() => document.getElementById("title").placeholder);
  assert.match(placeholder, /^Réunion du \d\d\/\d\d\/\d{4} \d\d:\d\d$/);
  await ui.page.click("#record");
  assert.equal(await text(ui.page, "record-label"), "Démarrage…");
  assert.equal(await ui.page.evaluate(() => document.getElementById("record").getAttribute("aria-busy")), "true");
  await ui.page.click("#record");  // busy: ignored
  await ui.page.waitForFunction(() => document.getElementById("record-label").textContent === "Arrêter");
  // The default title is the time of the click: the placeholder's minute, or the next one if
  // the clock turned in between.
  const sent = (await invokes(ui, "start_recording")).map((c) => c.args);
  const minute = (title) => {
    const [, d, mo, y, h, mi] = title.match(/(\d\d)\/(\d\d)\/(\d{4}) (\d\d):(\d\d)$/).map(Number);
    return new Date(y, mo - 1, d, h, mi).getTime() / 60000;
  };
  assert.equal(sent.length, 1);
  assert.match(sent[0].title, /^Réunion du \d\d\/\d\d\/\d{4} \d\d:\d\d$/);
  assert.ok([0, 1].includes(minute(sent[0].title) - minute(placeholder)), sent[0].title);
  assert.deepEqual(sent[0], { title: sent[0].title, consent: true });
  assert.equal(await ui.page.inputValue("#title"), sent[0].title);
  assert.equal(await shown(ui.page, "live"), true);

  const level = (id) => ui.page.evaluate((i) => {
    const e = document.getElementById(i);
    return [e.style.getPropertyValue("--level"), e.getAttribute("aria-valuenow"), e.closest(".meter").classList.contains("is-silent")];
  }, id);
  await ui.emit("lorvek://recorder", {
    elapsed_ms: 3725999,
    microphone: { level: 1.7, silent: false, signal_seen: true, unavailable: null, device_changed: true },
    system: { silent: true, signal_seen: false, unavailable: null, device_changed: false },
  });
  assert.equal(await text(ui.page, "duration"), "01:02:05");
  assert.equal(await text(ui.page, "live"), "01:02:05");
  assert.deepEqual(await level("mic-meter"), ["1.000", "100", false]);
  assert.deepEqual(await level("system-meter"), ["0.000", "0", true]);
  assert.deepEqual([await text(ui.page, "mic-note"), await text(ui.page, "system-note")], ["Nouveau périphérique", "Aucun son depuis 10 s"]);
  assert.equal(await shown(ui.page, "voice-only"), true);
  assert.equal(await shown(ui.page, "voice-only-settings"), false);
  // The microphone refused: the note, and the notice once per start.
  const denied = {
    elapsed_ms: 360000000,
    microphone: { level: 0.2, silent: false, signal_seen: false, unavailable: "permission_denied" },
    system: { level: 0.5, silent: false, signal_seen: true, unavailable: "permission_denied" },
  };
  await ui.emit("lorvek://recorder", denied);
  assert.equal(await text(ui.page, "duration"), "100:00:00");
  assert.equal(await text(ui.page, "mic-note"), "Micro non autorisé");
  assert.equal(await shown(ui.page, "voice-only"), false);
  assert.equal(await text(ui.page, "notice-action"), "Ouvrir les Réglages");
  await ui.page.click("#notice-action");
  await ui.page.click("#notice-text");
  await ui.page.evaluate(() => { document.getElementById("notice").hidden = true; });
  await ui.emit("lorvek://recorder", denied);
  assert.equal(await shown(ui.page, "notice"), false);
  assert.deepEqual((await invokes(ui, "open_privacy_settings")).map((c) => c.args), [{ pane: "microphone" }]);
  // Stop: the time stays, the meters go back to zero.
  await ui.page.click("#record");
  await ui.page.waitForFunction(() => document.getElementById("record-label").textContent === "Enregistrer");
  assert.equal(await text(ui.page, "duration"), "100:00:00");
  assert.deepEqual(await level("mic-meter"), ["0", "0", false]);
  assert.equal(await shown(ui.page, "live"), false);
  await ui.assertClean();
  await ui.close();
});

test("recorder errors by code", async () => {
  const cases = [
    { code: "screen_permission_denied", danger: true, action: "Ouvrir les Réglages" },
    { code: "not_signed_in", danger: false, action: "Se reconnecter", text: "Connectez-vous à Lorvek pour enregistrer." },
    { code: "capture_failed", danger: true, action: null, text: "L'enregistrement n'a pas pu démarrer. Réessayez." },
    { code: "no_such_code", danger: true, action: null, text: "Une erreur est survenue. Réessayez." },
    { code: "", danger: true, action: null, text: "Une erreur est survenue. Réessayez." },
  ];
  for (const c of cases) {
    const ui = await started({ answers: answers({ start_recording: { err: { code: c.code } } }) });
    await ui.page.click("#record-link");
    await ui.page.check("#consent");
    await ui.page.click("#record");
    await ui.page.waitForSelector("#notice:not([hidden])");
    const seen = await ui.page.evaluate(() => ({
      danger: document.getElementById("notice").classList.contains("is-danger"),
      action: document.getElementById("notice-action").hidden ? null : document.getElementById("notice-action").textContent,
      text: document.getElementById("notice-text").textContent,
      focus: document.activeElement.id,
    }));
    assert.equal(seen.danger, c.danger, c.code);
    assert.equal(seen.action, c.action, c.code);
    if (c.text) assert.equal(seen.text, c.text, c.code);
    assert.equal(seen.focus, "record", c.code);
    await ui.close();
  }
  // "consent_required" from the native side shows the consent error.
  const ui = await started({ answers: answers({ start_recording: { err: { code: "consent_required" } } }) });
  await ui.page.click("#record-link");
  await ui.page.check("#consent");
  await ui.page.click("#record");
  await ui.page.waitForSelector("#consent-error:not([hidden])");
  assert.equal(await shown(ui.page, "notice"), false);
  await ui.close();
});

test("a recording that ended on its own: a full disk says so, any other end keeps the general text", async () => {
  const cases = [
    { payload: { code: "storage" }, text: "Impossible d'écrire l'enregistrement sur le disque." },
    { payload: { code: "screen_permission_denied" }, text: "L'enregistrement s'est arrêté (périphérique ou autorisation). La partie enregistrée est conservée et envoyée." },
    { payload: { code: null }, text: "L'enregistrement s'est arrêté (périphérique ou autorisation). La partie enregistrée est conservée et envoyée." },
  ];
  const ui = await started();
  await ui.page.click("#record-link");
  for (const c of cases) {
    await ui.page.evaluate(() => { document.getElementById("notice").hidden = true; });
    await ui.emit("lorvek://interrupted", c.payload);
    await ui.page.waitForSelector("#notice:not([hidden])");
    assert.equal(await text(ui.page, "notice-text"), c.text, JSON.stringify(c.payload));
    assert.equal(await ui.page.evaluate(() => document.getElementById("notice").classList.contains("is-danger")), true);
  }
  await ui.assertClean();
  await ui.close();
});

test("signing the recorder in and out", async () => {
  const ui = await started({ answers: answers({
    sign_in: [{ err: { code: "sign_in_cancelled" }, delay: 300 }, { ok: STATE }],
    cancel_sign_in: { ok: null },
    sign_out: { ok: { ...STATE, signed_in: false, account: null } },
  }, { state: { ...STATE, signed_in: false, account: null } }) });
  await ui.page.click("#record-link");
  assert.equal(await shown(ui.page, "signed-out"), true);
  assert.equal(await text(ui.page, "account"), "");
  await ui.page.click("#sign-in");
  assert.deepEqual([await text(ui.page, "sign-in"), await shown(ui.page, "sign-in-cancel")], ["Connexion dans le navigateur…", true]);
  await ui.page.click("#sign-in-cancel");
  await ui.page.waitForFunction(() => document.getElementById("sign-in-cancel").hidden);
  assert.equal(await shown(ui.page, "notice"), false);
  await ui.page.click("#sign-in");
  await ui.page.waitForSelector("#recorder:not([hidden])");
  assert.equal(await text(ui.page, "account"), "Ana Lopez · ana@atelier.test");
  assert.equal(await text(ui.page, "org"), "Atelier Nord");
  await ui.page.click("#sign-out");
  await ui.page.waitForSelector("#signed-out:not([hidden])");
  assert.deepEqual((await invokes(ui, "cancel_sign_in")).length, 1);
  await ui.assertClean();
  await ui.close();
});

const upload = (over) => ({
  client_upload_id: "u", title: "Réunion", started_at: "2026-12-26T09:30:00Z", acked: 1, written: 3,
  capture_finished: true, state: "sending", code: null, web_url: null, ...over,
});

test("the upload line by state, the count of the others, and the followed recording", async () => {
  const ui = await started();
  await ui.page.click("#record-link");
  const line = () => ui.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return [$("upload-line").hidden ? "(hidden)" : $("upload-line").textContent, $("upload-line").classList.contains("is-warning"),
      !$("upload-done").hidden, !$("upload-done").hidden && !$("meeting-link").hidden, $("upload-more").hidden ? "" : $("upload-more").textContent];
  });
  const table = [
    [[], ["Les enregistrements sont transmis à Lorvek au fil de l'eau.", false, false, false, ""]],
    [[upload({ capture_finished: false, acked: 2, written: 4 })], ["Envoi au fil de l'eau : 2 / 4 segments", false, false, false, ""]],
    [[upload({})], ["Envoi : 1 / 3 segments", false, false, false, ""]],
    [[upload({ acked: 3 })], ["Envoi terminé, transmission de la réunion…", false, false, false, ""]],
    [[upload({ state: "retrying" })], ["Envoi : 1 / 3 segments · reprise automatique", false, false, false, ""]],
    [[upload({ state: "auth_required" })], ["Votre connexion a expiré ou a été révoquée. Reconnectez-vous pour terminer l'envoi.", true, false, false, ""]],
    [[upload({ state: "blocked", code: "quota_reached" })], ["Limite de votre organisation atteinte. Votre administrateur peut l'ajuster sur le web.", true, false, false, ""]],
    [[upload({ state: "blocked" })], ["Une erreur est survenue. Réessayez.", true, false, false, ""]],
    [[upload({ state: "done", web_url: "https://lorvek.test/r/1?x=1#y" })], ["(hidden)", false, true, true, ""]],
    [[upload({ state: "done" })], ["(hidden)", false, true, false, ""]],
    // A failed one and a newer one sending: the line follows the newer one; two others waiting.
    [[upload({ client_upload_id: "f", state: "failed" }), upload({ client_upload_id: "n" }), upload({ client_upload_id: "m", state: "retrying" }), upload({ client_upload_id: "k", state: "blocked" }), upload({ client_upload_id: "d", state: "done" })],
      ["Envoi : 1 / 3 segments", false, false, false, "2 autre(s) enregistrement(s) en attente d'envoi"]],
    [[upload({ state: "failed" })], ["Les enregistrements sont transmis à Lorvek au fil de l'eau.", false, false, false, ""]],
  ];
  for (const [list, want] of table) {
    await ui.emit("lorvek://uploads", list);
    assert.deepEqual(await line(), want, JSON.stringify(list.map((u) => u.state)));
  }
  // The line follows the recording of the last state document, not the first in the list.
  await ui.emit("lorvek://state", { ...STATE, recording: { client_upload_id: "m" }, uploads: [upload({ client_upload_id: "n" }), upload({ client_upload_id: "m", state: "retrying" })] });
  assert.equal((await line())[0], "Envoi : 1 / 3 segments · reprise automatique");
  // Signed out, an upload waiting for its account says so without a warning of expiry.
  await ui.emit("lorvek://state", { ...STATE, signed_in: false, uploads: [upload({ state: "auth_required" })] });
  assert.equal((await line())[0], "Envoi en attente de connexion");
  // The meeting link opens the path alone.
  await ui.emit("lorvek://state", { ...STATE, uploads: [upload({ state: "done", web_url: "https://lorvek.test/r/1?x=1#y" })] });
  await ui.page.click("#meeting-link");
  await ui.page.click("#open-lorvek");
  assert.deepEqual((await invokes(ui, "open_lorvek")).map((c) => c.args), [{ path: "/r/1" }, { path: null }]);
  await ui.close();
});

test("a failed recording is deleted only after its confirmation", async () => {
  const failed = [upload({ client_upload_id: "a", title: "", state: "failed", code: "upload_expired" }), upload({ client_upload_id: "b", title: "Comité", state: "failed" })];
  const ui = await started({ answers: answers({ delete_recording: { ok: { ...STATE, uploads: [failed[1]] } } }, { state: { ...STATE, uploads: failed } }) });
  await ui.page.click("#record-link");
  const items = () => ui.page.evaluate(() => [...document.querySelectorAll("#failed-list .failed__item")].map((li) =>
    [li.querySelector(".failed__name").textContent, li.querySelector(".failed__cause").textContent,
      [...li.querySelectorAll("button")].map((b) => b.textContent).join("|")]));
  assert.deepEqual(await items(), [
    ["—", "L'envoi a expiré. L'enregistrement reste sur cet ordinateur.", "Supprimer"],
    ["Comité", "Une erreur est survenue. Réessayez.", "Supprimer"],
  ]);
  assert.match(await ui.page.evaluate(() => document.querySelector(".failed__date").textContent), /^26\/12\/2026 \d\d:30$/);
  const del = (n) => ui.page.click(`#failed-list .failed__item:nth-child(${n}) button`);
  await del(1);
  assert.equal(await ui.page.evaluate(() => document.activeElement.dataset.role), "cancel-delete");
  await del(2);  // the confirmation moves to the second item
  assert.deepEqual((await items()).map((i) => i[2]), ["Supprimer", "Supprimer définitivement|Garder"]);
  await ui.page.click('[data-role="cancel-delete"]');
  assert.deepEqual((await items()).map((i) => i[2]), ["Supprimer", "Supprimer"]);
  await del(1);
  // A state document where it is no longer failed drops the confirmation.
  await ui.emit("lorvek://uploads", [upload({ client_upload_id: "a", state: "retrying" }), failed[1]]);
  await ui.emit("lorvek://uploads", failed);
  assert.deepEqual((await items()).map((i) => i[2]), ["Supprimer", "Supprimer"]);
  assert.equal((await invokes(ui, "delete_recording")).length, 0);
  await del(1);
  await ui.page.click('[data-role="confirm-delete"]');
  await ui.page.waitForFunction(() => document.querySelectorAll("#failed-list .failed__item").length === 1);
  assert.deepEqual((await invokes(ui, "delete_recording")).map((c) => c.args), [{ clientUploadId: "a" }]);
  await ui.assertClean();
  await ui.close();
});

test("text from the native side is never markup", async () => {
  const evil = "<img src=x onerror=\"window.__ran=1\">";
  const state = { ...STATE, account: { organization: evil, name: evil, email: null },
    uploads: [upload({ title: evil, state: "failed", code: evil })] };
  const suite = { ...SUITE, profile: { user: { name: evil }, organizations: [{ id: "o1", name: evil, audience: "organization" }] } };
  const ui = await started({ answers: answers({}, { state, suite }) });
  await ui.page.click("#record-link");
  await ui.page.waitForSelector("#lorvek:not([hidden]) #failed-list .failed__item");
  // An image made from the text would be counted at once; the handler of its failed load has no
  // event to wait for and is given a moment.
  await ui.page.waitForTimeout(100);
  const seen = await ui.page.evaluate(() => ({
    images: [...document.querySelectorAll("img")].filter((i) => !i.src.includes("/favicons/")).length,
    ran: window.__ran ?? null,
    name: document.querySelector(".failed__name").textContent,
    org: document.getElementById("org").textContent,
    person: document.getElementById("person").textContent,
  }));
  assert.deepEqual(seen, { images: 0, ran: null, name: evil, org: evil, person: evil });
  await ui.assertClean();
  await ui.close();
});

test("pages: welcome, mandatory update, home, record, a product, unassigned, settings; aria-current", async () => {
  const signedOut = await started({ answers: answers({}, { suite: SIGNED_OUT_SUITE }) });
  assert.equal(await shown(signedOut.page, "welcome"), true);
  assert.equal(await shown(signedOut.page, "identity"), false);
  assert.equal(await signedOut.page.evaluate(() => document.getElementById("suite-login").disabled), false);
  await signedOut.page.click("#suite-login");
  assert.equal((await actions(signedOut)).includes("login"), true);
  // The recorder page stays reachable by the tray; without a suite account it ends on home.
  await signedOut.emit("lorvek://tray-record");
  await actionDone(signedOut, "reveal");
  assert.equal(await shown(signedOut.page, "lorvek"), false);
  await signedOut.close();

  const update = await started({ answers: answers({}, { suite: { ...SUITE, update: true, error: "shell_update_required" } }) });
  assert.equal(await shown(update.page, "mandatory"), true);
  assert.equal(await shown(update.page, "home"), false);
  assert.equal(await text(update.page, "suite-message"), "");
  await update.close();

  const ui = await started({ answers: answers({ "suite_action:open": { ok: { ...SUITE, fresh: true } } }) });
  const current = () => ui.page.evaluate(() => [...document.querySelectorAll("[data-page]")]
    .filter((e) => e.getAttribute("aria-current") === "page").map((e) => e.dataset.page));
  const sections = () => ui.page.evaluate(() => ["home", "lorvek", "settings", "unassigned", "welcome", "mandatory"]
    .filter((id) => !document.getElementById(id).hidden));
  assert.deepEqual([await sections(), await current()], [["home"], ["home"]]);
  assert.equal(await text(ui.page, "restricted"), "");
  await ui.page.click("#record-link");
  assert.deepEqual([await sections(), await current()], [["lorvek"], ["record"]]);
  // A product from the rail: "open", then the product view covers the content.
  await ui.page.click('#products [data-page="sign"]');
  await actionDone(ui, "open");
  assert.deepEqual([await sections(), await current()], [[], ["sign"]]);
  // Back home: the product views step back first.
  await ui.page.click("#home-link");
  await actionDone(ui, "local");
  const acts = await actions(ui);
  assert.deepEqual(acts.slice(acts.indexOf("open")), ["open", "local"]);
  assert.deepEqual(await sections(), ["home"]);
  // A product the organisation did not grant, from the tray: "reveal" first, then its page.
  await ui.emit("morvelin://tray-open-app", { slug: "notes" });
  await actionDone(ui, "reveal");
  assert.deepEqual(await sections(), ["unassigned"]);
  assert.deepEqual([await text(ui.page, "missing-name"), await text(ui.page, "missing-reason")], ["Calepin", "Accès non attribué par votre organisation"]);
  assert.equal((await actions(ui)).at(-1), "reveal");
  await ui.page.click("#profile");
  await ui.page.click("#settings-link");
  assert.deepEqual([await sections(), await current()], [["settings"], []]);
  assert.equal(await text(ui.page, "version"), "Version 1.0.11");
  await ui.assertClean();
  await ui.close();
});

test("suite actions: one at a time, a deferred page request, errors with retry, the banner", async () => {
  const ui = await started({ answers: answers({
    // The first answer is held until the requests that come while it is awaited have been made.
    "suite_action:open": [{ ok: SUITE, hold: "open" }, { ok: SUITE }],
    "suite_action:select": [{ err: "gone" }, { ok: { ...SUITE, error: "app_unavailable" } }],
  }) });
  // Three quick clicks on products: the first opens, the second is dropped, the third waits.
  await ui.emit("morvelin://tray-open-app", { slug: "sign" });
  await ui.page.waitForFunction(() =>
    window.__fakeBridge.calls.some((c) => c.cmd === "suite_action" && c.args.action === "open"));
  await ui.page.evaluate(() => {
    window.__fakeBridge.emit("lorvek://tray-record");
    window.__fakeBridge.emit("morvelin://tray-open-app", { slug: "notes" });
  });
  // The two requests reach the page's navigation once their "reveal" is answered, a step that
  // the fake bridge takes in the same task: they are there before the open's answer is released.
  await ui.release("open");
  await ui.page.waitForFunction(() => !document.getElementById("unassigned").hidden, null, { timeout: 30000 });
  const opened = (await invokes(ui, "suite_action")).filter((c) => c.args.action === "open").map((c) => c.args.value);
  assert.deepEqual(opened, ["sign"]);
  assert.equal(await shown(ui.page, "unassigned"), true);
  // A rejected action: the suite error with the retry button.
  await ui.page.click("#profile");
  await ui.page.selectOption("#organizations", "o2");
  await actionDone(ui, "select");
  assert.deepEqual([await text(ui.page, "suite-message"), await shown(ui.page, "suite-retry")], ["L’opération a échoué. Réessayez.", true]);
  // An unreachable account service raises the connection banner instead of leaving the page.
  await ui.page.click("#home-link");
  await ui.page.click("#profile");
  await ui.page.selectOption("#organizations", "o2");
  await actionDone(ui, "select", 2);
  assert.equal(await shown(ui.page, "suite-banner"), true);
  assert.deepEqual([await text(ui.page, "banner-message"), await text(ui.page, "banner-action")], ["Connexion perdue", "Réessayer"]);
  await ui.page.click("#banner-close");
  assert.equal(await shown(ui.page, "suite-banner"), false);
  const banner = (await invokes(ui, "suite_action")).filter((c) => c.args.action === "banner").map((c) => c.args.value);
  assert.deepEqual(banner, ["true", "false"]);
  // A push of another organisation during a recording keeps the recorder page.
  await ui.emit("lorvek://state", { ...STATE, recording: { client_upload_id: "r" } });
  await ui.page.click("#record-link");
  await ui.emit("suite://state", { ...SUITE, active: "o2" });
  await ui.settled();
  assert.equal(await shown(ui.page, "lorvek"), true);
  assert.equal(await text(ui.page, "restricted"), "Réservé aux organisations");
  await ui.assertClean();
  await ui.close();
});

test("an expired product session: the banner, its re-login, its close; a stored account whose load failed", async () => {
  const ui = await started({ answers: answers({ "suite_action:relogin": [{ err: "gone" }, { ok: SUITE }] }) });
  await ui.page.click('#products [data-page="sign"]');
  await actionDone(ui, "open");
  // The automatic re-login failed: a push that marks the product expired, page unchanged.
  await ui.emit("suite://state", { ...SUITE, error: "invalid_token", relogin: "sign" });
  await ui.settled();
  assert.deepEqual([await shown(ui.page, "suite-banner"), await text(ui.page, "banner-message"), await text(ui.page, "banner-action")],
    [true, "Paraphe : session expirée", "Se connecter"]);
  // A re-login whose command fails keeps the banner; one that succeeds hides it.
  await ui.page.click("#banner-action");
  await actionDone(ui, "relogin");
  assert.equal(await shown(ui.page, "suite-banner"), true);
  await ui.page.click("#banner-action");
  await actionDone(ui, "relogin", 2);
  assert.equal(await shown(ui.page, "suite-banner"), false);
  assert.deepEqual((await invokes(ui, "suite_action")).filter((c) => c.args.action === "relogin").map((c) => c.args.value), ["sign", "sign"]);
  // Expired again, then closed by the user: it stays closed for that product.
  await ui.emit("suite://state", { ...SUITE, error: "invalid_token", relogin: "sign" });
  await ui.settled();
  await ui.page.click("#banner-close");
  await ui.emit("suite://state", { ...SUITE, error: "invalid_token", relogin: "sign" });
  await ui.settled();
  assert.equal(await shown(ui.page, "suite-banner"), false);
  await ui.assertClean();
  await ui.close();

  const stored = await started({ answers: answers({}, { suite: { ...SIGNED_OUT_SUITE, canLogout: true, error: "app_unavailable" } }) });
  assert.equal(await shown(stored.page, "welcome"), false);
  assert.deepEqual([await text(stored.page, "suite-message"), await shown(stored.page, "suite-retry")], ["Service momentanément indisponible.", true]);
  await stored.page.click("#suite-retry");
  await actionDone(stored, "load", 2);
  await stored.page.click("#home-link");
  await actionDone(stored, "load", 3);
  assert.deepEqual((await actions(stored)).filter((a) => a === "load").length, 3);
  await stored.close();
});

test("the recent list: ages in minutes, hours and days; items of other products or without a date are left out", async () => {
  const ago = (min) => new Date(Date.now() - min * 60000 - 5000).toISOString();
  const items = [
    { app: "sign", title: "Contrat", created_at: ago(59) },
    { app: "sign", title: "Devis", created_at: ago(60) },
    { app: "lorvek", title: "Comité", created_at: ago(1440) },
    { app: "notes", title: "Pas accordé", created_at: ago(1) },
    { app: "sign", title: "Sans date", created_at: "hier" },
  ];
  // The expanded sidebar: the compact one has no room for the list.
  const ui = await started({ storage: { compact: "false" }, answers: answers({ "suite_action:notifications": { ok: { items, active: "o1" } } }) });
  const rows = await ui.page.evaluate(() => [...document.querySelectorAll("#items button")].map((b) =>
    [b.querySelector("span").textContent, b.querySelector("time").textContent]));
  assert.deepEqual(rows.map((r) => r[0]), ["Contrat", "Devis", "Comité"]);
  assert.match(rows[0][1], /59\s?min/);
  assert.match(rows[1][1], /1\s?h/);
  assert.match(rows[2][1], /1\s?j/);
  assert.equal(await shown(ui.page, "recent"), true);
  await ui.page.click("#items button");
  await actionDone(ui, "open");
  assert.equal((await invokes(ui, "suite_action")).at(-1).args.action, "open");
  await ui.assertClean();
  await ui.close();
});

test("each page shows its own section whole: beside the sidebar, under the title bar, no sideways overflow", async () => {
  const recording = { client_upload_id: "n", title: "Comité", started_at: "2026-12-26T10:00:00Z" };
  const shots = [
    ["app-welcome", "welcome", {}, { suite: SIGNED_OUT_SUITE }, []],
    ["app-mandatory", "mandatory", {}, { suite: { ...SUITE, update: true } }, []],
    ["app-home", "home", { update_phase: "ready", update_version: "1.1.0" }, {}, []],
    ["app-record", "lorvek", { uploads: [upload({ state: "failed", title: "Comité" }), upload({ client_upload_id: "n", capture_finished: false })] }, {}, ["#record-link"]],
    ["app-recording", "lorvek", { recording, uploads: [upload({ client_upload_id: "n", capture_finished: false })] }, {}, ["#record-link"]],
    ["app-record-signed-out", "lorvek", { signed_in: false, account: null }, {}, ["#record-link"]],
    ["app-settings", "settings", {}, {}, ["#profile", "#settings-link"]],
    ["app-menu", "account-menu", {}, {}, ["#profile"]],
  ];
  const measure = (page, id) => page.evaluate((i) => {
    const box = (e) => e.getBoundingClientRect();
    const section = box(document.getElementById(i));
    const sidebar = box(document.getElementById("sidebar"));
    const content = document.getElementById("content");
    const buttons = [...document.getElementById(i).querySelectorAll("button, select, input")]
      .filter((b) => b.getClientRects().length > 0).map(box);
    return {
      shown: section.width > 0 && section.height > 0,
      place: i === "account-menu"
        ? section.left >= sidebar.left && section.right <= sidebar.right
        : section.left >= sidebar.right && section.top >= 38,
      overflow: content.scrollWidth > content.clientWidth,
      controls: buttons.every((b) => b.width >= 24 && b.height >= 24 && b.left >= section.left - 0.5 && b.right <= section.right + 0.5),
    };
  }, id);
  for (const [name, id, state, opts, clicks] of shots) {
    const ui = await started({ answers: answers({}, { state: { ...STATE, ...state }, ...opts }) });
    for (const c of clicks) await ui.page.click(c);
    if (state.recording) {
      await ui.emit("lorvek://recorder", {
        elapsed_ms: 754000,
        microphone: { level: 0.62, silent: false, signal_seen: true, unavailable: null },
        system: { level: 0.35, silent: false, signal_seen: true, unavailable: null },
      });
    }
    await ui.page.waitForSelector(`#${id}:not([hidden])`);
    assert.deepEqual(await measure(ui.page, id), { shown: true, place: true, overflow: false, controls: true }, name);
    await ui.screenshot(name, { animations: "disabled" });
    await ui.assertClean();
    await ui.close();
  }
  // A product the organisation did not grant.
  const ui = await started();
  await ui.emit("morvelin://tray-open-app", { slug: "notes" });
  await ui.page.waitForSelector("#unassigned:not([hidden])");
  assert.deepEqual(await measure(ui.page, "unassigned"), { shown: true, place: true, overflow: false, controls: true });
  await ui.screenshot("app-unassigned");
  await ui.close();
});
