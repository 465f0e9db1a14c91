// The home panels, the palette and the rail on the real page with its controller, under the
// shell's policy and the fake bridge: the carousel on the page's clock, editing with the keyboard
// and the saved layout, the palette opened with Ctrl+K, the rail's names for the Window menu,
// malformed summaries, and screenshots of the home view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launch, openPage, ROOT } from "./harness.js";
import { summaryHome, apps, ORG } from "./home-fixture.js";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const ARTIFACTS = path.join(ROOT, "build", "artifacts", "web");

const STATE = {
  signed_in: true, via_portal: false, account: null, current_version: "1.0.11",
  permissions: { screen: "granted", microphone: "granted" }, recording: null, uploads: [],
  update_phase: "idle", update_manual: false, stopping: false,
};
const SUITE = {
  profile: { user: { name: "Ada Martin", email: "ada@parc.test" }, organizations: [{ id: ORG, name: "Les Amis du Parc", audience: "organization" }] },
  active: ORG, apps, update: false, canLogout: true, canOpenAccount: true, error: null, version: "1.0.11",
};

function answers(extra = {}) {
  return {
    get_state: { ok: STATE },
    suite_action: { ok: SUITE },
    "suite_action:local": { ok: { error: null } },
    "suite_action:notifications": { ok: { items: [], active: ORG } },
    "suite_action:summary": { ok: { home: summaryHome(), attention: [], active: ORG } },
    "suite_action:home_layout": { ok: { saved: true, active: ORG } },
    // The account view is missing here: a question goes to the browser and the page stays.
    "suite_action:compose": { ok: { ...SUITE, error: "account_view_unavailable" } },
    open_account: { ok: null },
    set_tray_locale: { ok: null },
    ...extra,
  };
}

// The page started to its home with the summary drawn.
async function started(options = {}) {
  const ui = await openPage(browser, { ...options, answers: options.answers ?? answers() });
  await ui.page.waitForSelector("#home-panels .hw-grid", { timeout: 5000 });
  return ui;
}

const actions = async (ui, name) => (await ui.calls())
  .filter((c) => c.cmd === "suite_action" && (name === undefined || c.args.action === name))
  .map((c) => (name === undefined ? `${c.args.action} ${c.args.value}` : c.args.value));

test("the home view in light and dark at 900 and 1280 pixels", async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const colorScheme of ["light", "dark"]) {
    for (const width of [900, 1280]) {
      const ui = await started({ colorScheme, viewport: { width, height: 1500 }, storage: { compact: "false" } });
      await ui.page.evaluate(() => document.fonts.ready);
      const columns = await ui.page.evaluate(() =>
        getComputedStyle(document.querySelector(".hw-grid")).gridTemplateColumns.split(" ").length);
      assert.equal(columns, width < 1280 ? 2 : 4, `grid columns at ${width}`);
      assert.equal(await ui.page.textContent("#home-title"), "Que faut-il faire pour Les Amis du Parc\u202F?");
      await ui.page.screenshot({ path: path.join(ARTIFACTS, `home-${colorScheme}-${width}.png`) });
      await ui.assertClean();
      await ui.close();
    }
  }
});

test("the carousel advances every 5 s on the page's clock, stops while hovered or focused, and its buttons announce", async () => {
  const ui = await started({ clock: true });
  const state = () => ui.page.evaluate(() => {
    const slides = [...document.querySelectorAll(".hw-slides > button")];
    return {
      current: slides.findIndex((b) => b.getAttribute("aria-hidden") !== "true"),
      tabs: slides.map((b) => b.tabIndex).join(""),
      dot: [...document.querySelectorAll(".hw-dots i")].findIndex((i) => i.dataset.current === "true"),
      live: document.querySelector(".hw-live").textContent,
    };
  });
  const tick = (ms) => ui.page.clock.runFor(ms);
  // Suggestions of the products without attention items, in family order: press, events, site.
  assert.deepEqual(await state(), { current: 0, tabs: "0-1-1", dot: 0, live: "" });
  // The page's clock also runs on its own: the checks leave it some room.
  await tick(4000);
  assert.equal((await state()).current, 0);
  await tick(1500);
  assert.deepEqual(await state(), { current: 1, tabs: "-10-1", dot: 1, live: "" });
  await tick(10000);
  assert.equal((await state()).current, 0, "it wraps around");

  await ui.page.hover(".hw-slides");
  await tick(20000);
  assert.equal((await state()).current, 0, "not while hovered");
  await ui.page.mouse.move(5, 700);
  await tick(5000);
  assert.equal((await state()).current, 1, "leaving re-arms it");

  await ui.page.focus(".hw-suggestions > button[aria-label='Suivant']");
  await ui.page.keyboard.press("Enter");
  assert.deepEqual(await state(), { current: 2, tabs: "-1-10", dot: 2, live: "Mettre à jour la page d’accueil" });
  await tick(20000);
  assert.equal((await state()).current, 2, "not while focused");
  await ui.page.click(".hw-suggestions > button[aria-label='Précédent']");
  assert.equal((await state()).live, "Ouvrir l’agenda");
  await ui.page.focus("#query");
  await ui.page.mouse.move(5, 700);
  await tick(5000);
  assert.deepEqual(await state(), { current: 2, tabs: "-1-10", dot: 2, live: "" }, "an automatic move clears the announcement");
  assert.equal(await ui.page.evaluate(() =>
    getComputedStyle(document.querySelector(".hw-slides > [aria-hidden='true']")).pointerEvents), "none");

  // A question composes (from its action, or from an address "/new"); else the product opens.
  for (const move of ["Suivant", "Précédent", "Précédent"]) {   // press, site, then events
    await ui.page.click(`.hw-suggestions > button[aria-label='${move}']`);
    await ui.page.click(".hw-slides > button:not([aria-hidden])");
    await tick(100);
  }
  const asked = (await actions(ui)).filter((a) => /^(compose|open)/.test(a));
  assert.deepEqual(asked, ["compose Prépare la lettre d’information de janvier", "compose Mets à jour l’accueil", "open events"]);
  await ui.assertClean();
  await ui.close();
});

test("the carousel stays still under reduced motion", async () => {
  const ui = await started({ clock: true, reducedMotion: "reduce" });
  await ui.page.clock.runFor(60000);
  assert.equal(await ui.page.textContent(".hw-slides > button:not([aria-hidden]) em"), "Préparer la lettre de janvier");
  await ui.close();
});

// The widgets in grid order, as "id/format", and what holds the focus.
const grid = (ui) => ui.page.evaluate(() =>
  [...document.querySelectorAll(".hw-grid > article")].map((a) => `${a.dataset.widget}/${a.dataset.format}`));
const focused = (ui) => ui.page.evaluate(() => {
  const e = document.activeElement;
  const box = e.closest("article");
  return `${box ? box.dataset.widget + " " : ""}${e.getAttribute("aria-label") ?? e.value ?? ""}|${e.textContent}`;
});
const layoutOf = (list) => list.map((e) => ({ id: e.split("/")[0], format: e.split("/")[1] }));

test("editing with the keyboard: formats, moves, removal and adding keep the focus, and Done saves the layout", async () => {
  const home = summaryHome();
  home.catalog.find((i) => i.id === "reunions").installed = false;
  home.layout.push({ id: "reunions", format: "lignes" }, { id: "ancien", format: "tuile" });
  const edited = ["publications/tuile", "alertes/lignes", "relances/lignes", "evenement/lignes", "site/tuile"];
  const after = { ...home, layout: layoutOf(edited) };
  const ui = await started({ clock: true, answers: answers({
    "suite_action:summary": [{ ok: { home, active: ORG } }, { ok: { home, active: ORG } }, { ok: { home: after, active: ORG } }],
  }) });
  assert.deepEqual(await grid(ui), ["alertes/longue", "publications/tuile", "site/tuile", "relances/lignes", "evenement/lignes"],
    "widgets no longer installed or offered are not shown");
  assert.equal(await ui.page.locator(".hw-controls").count(), 0);

  await ui.page.getByRole("button", { name: "Modifier l’accueil" }).focus();
  await ui.page.keyboard.press("Enter");
  assert.equal(await focused(ui), "alertes longue|", "the focus goes to the grid");
  assert.equal(await ui.page.locator(".hw-controls").count(), 5);
  assert.deepEqual(await ui.page.evaluate(() => [...document.querySelectorAll(".hw-add button")].map((b) => [b.textContent, b.disabled])),
    [["Réunions · Ce widget n’est plus proposé.", true]]);

  await ui.page.keyboard.press("ArrowLeft");   // in the radio group: longue -> lignes
  assert.equal(await focused(ui), "alertes lignes|");
  await ui.page.keyboard.press("Tab");         // past the disabled "up" to "down"
  assert.equal(await focused(ui), "alertes Descendre · Alertes|Descendre");
  await ui.page.keyboard.press("Enter");
  assert.deepEqual((await grid(ui)).slice(0, 2), ["publications/tuile", "alertes/lignes"]);
  assert.equal(await focused(ui), "alertes Descendre · Alertes|Descendre", "the same control of the same widget");

  await ui.page.getByRole("button", { name: "Retirer · Site" }).focus();
  await ui.page.keyboard.press("Enter");
  assert.equal(await focused(ui), "|Site", "a removed widget sends the focus to the first add button");
  await ui.page.keyboard.press("Enter");
  assert.equal(await focused(ui), "site tuile|", "an added widget takes its default format and the focus");

  // A summary drawn while editing (the periodic one) keeps the working layout.
  await ui.page.clock.runFor(300000);
  assert.equal((await actions(ui, "summary")).length, 2);
  assert.deepEqual(await grid(ui), edited);

  await ui.page.getByRole("button", { name: "Terminé" }).click();
  await ui.page.waitForTimeout(100);
  const sent = await actions(ui, "home_layout");
  assert.deepEqual(sent.map((v) => JSON.parse(v)), [{ layout: layoutOf(edited) }]);
  assert.equal((await actions(ui)).slice(-2).join(" | "), `home_layout ${sent[0]} | summary fr`, "the summary is asked again");
  assert.deepEqual(await grid(ui), edited);
  assert.equal(await ui.page.locator(".hw-controls").count(), 0);
  assert.equal(await focused(ui), "|Modifier l’accueil");
  await ui.assertClean();
  await ui.close();
});

test("a refused save shows the failure and the previous layout", async () => {
  const refusals = [{ ok: { saved: false, active: ORG } }, { ok: { saved: true, active: "o2" } }, { err: { code: "local" } }];
  for (const refusal of refusals) {
    const ui = await started({ answers: answers({ "suite_action:home_layout": refusal }) });
    const before = await grid(ui);
    await ui.page.getByRole("button", { name: "Ajouter un widget" }).click();
    await ui.page.getByRole("button", { name: "Retirer · Alertes" }).click();
    await ui.page.getByRole("button", { name: "Terminé" }).click();
    await ui.page.waitForSelector("#home-panels [role=alert]");
    assert.deepEqual(await grid(ui), before, JSON.stringify(refusal));
    assert.equal(await ui.page.textContent("#home-panels [role=alert]"), "Impossible de mettre à jour les widgets. Réessayez.");
    assert.equal(await focused(ui), "|Modifier l’accueil");
    assert.equal((await actions(ui)).at(-1).split(" ")[0], "home_layout", "no summary after a failure");
    await ui.assertClean();
    await ui.close();
  }
});

test("controls are disabled while a save runs; a drawing in the meantime wins over its answer", async () => {
  const ui = await started({ answers: answers({ "suite_action:home_layout": { ok: { saved: true, active: ORG }, delay: 600 } }) });
  await ui.page.getByRole("button", { name: "Modifier l’accueil" }).click();
  await ui.page.getByRole("button", { name: "Terminé" }).click();
  assert.equal(await ui.page.evaluate(() =>
    [...document.querySelectorAll("#home-panels button, #home-panels input")].filter((c) => !c.disabled).length), 0);
  await ui.page.evaluate(() => {                    // a new summary is drawn while the save runs
    const select = document.getElementById("language");
    select.value = "en";
    select.dispatchEvent(new Event("change"));
  });
  await ui.page.waitForTimeout(900);
  const after = (await actions(ui)).slice((await actions(ui)).findIndex((a) => a.startsWith("home_layout")));
  assert.deepEqual(after.filter((a) => a.startsWith("summary")), ["summary en"], "no reload from the older drawing");
  assert.equal(await ui.page.getByRole("button", { name: "Done" }).isEnabled(), true, "the newer drawing stays");
  await ui.assertClean();
  await ui.close();
});
