// The home panels, the palette and the rail in Chromium on the real page, under the shell's
// policy: the carousel on a fake clock, editing with the keyboard and the saved layout, the pills
// that fit, the palette opened with Ctrl+K, and the rail's names for the Window menu.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launch, openPage, ROOT } from "./harness.js";
import { summaryHome, apps } from "./home-fixture.js";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const ARTIFACTS = path.join(ROOT, "build", "artifacts", "web");

// Mounts the modules on the page's own elements as the controller does, with a fake clock for
// the carousel and a recording of every callback in window.__log.
async function mount(ui, home, { saves = [true] } = {}) {
  await ui.page.evaluate(async ({ home, apps, saves }) => {
    const { createHome } = await import("/home.js");
    const { createRail } = await import("/rail.js");
    const { createTitlePalette, createHomeSearch, catalogue } = await import("/palette.js");
    const { t, applyStaticTexts } = await import("/i18n.js");
    const $ = (id) => document.getElementById(id);
    const log = (window.__log = []);
    // A clock that moves only when the test says so.
    let now = 0;
    const pending = new Map();
    let next = 1;
    const timers = {
      setInterval: (fn, ms) => (pending.set(next, { fn, ms, at: now + ms, every: true }), next++),
      setTimeout: (fn, ms) => (pending.set(next, { fn, ms, at: now + ms, every: false }), next++),
      clearInterval: (id) => pending.delete(id),
      clearTimeout: (id) => pending.delete(id),
    };
    window.__tick = (ms) => {
      const end = now + ms;
      for (;;) {
        const due = [...pending].filter(([, p]) => p.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, p] = due;
        now = p.at;
        if (p.every) p.at += p.ms;
        else pending.delete(id);
        p.fn();
      }
      now = end;
    };
    window.__timers = () => pending.size;
    applyStaticTexts();
    $("suite-message").hidden = true;
    $("home").hidden = false;
    $("directory").hidden = false;
    $("home-title").textContent = "Que faut-il faire pour Les Amis du Parc ?";
    $("query").placeholder = t("assistant_home_ask");
    const openPage = (target, quick = false) => log.push(["open", target, quick]);
    const view = { profile: { user: { name: "Ada" } }, apps };
    const entries = () => catalogue(view, t, openPage);
    window.__home = createHome($("home-panels"), {
      t,
      openPage: (target) => log.push(["open", target]),
      compose: (text) => log.push(["compose", text]),
      reload: () => log.push(["reload"]),
      save: async (layout) => {
        log.push(["save", layout]);
        const answer = saves.length > 1 ? saves.shift() : saves[0];
        if (answer === "reject") throw { code: "local" };
        if (answer === "hold") return new Promise((resolve) => (window.__release = resolve));
        return answer;
      },
      timers,
    });
    window.__rail = createRail({
      products: $("products"), tools: $("tools"), utilities: $("utilities"), directory: $("directory"),
      t, open: (id) => log.push(["open", id]),
      send: (names) => window.__SHELL__.invoke("suite_action", { action: "rail", value: JSON.stringify(names) }).catch(() => {}),
    });
    window.__palette = createTitlePalette({
      input: $("title-query"), list: $("title-results"), area: $("title-search"), entries,
      report: (open) => window.__SHELL__.invoke("suite_action", { action: "palette", value: String(open) }).catch(() => {}),
      empty: () => t("railEmpty"),
    });
    createHomeSearch({ input: $("query"), list: $("results"), panels: $("home-panels"), entries, ask: (q) => log.push(["ask", q]) });
    document.addEventListener("keydown", (e) => {
      if (e.ctrlKey && (e.key === "k" || e.key === "K")) {
        e.preventDefault();
        window.__palette.open();
      }
    });
    window.__home.render(home, "fr", []);
    window.__rail.render(apps, home);
  }, { home, apps, saves });
}

const log = (ui) => ui.page.evaluate(() => structuredClone(window.__log));
const suiteActions = async (ui, action) =>
  (await ui.calls()).filter((c) => c.cmd === "suite_action" && c.args.action === action).map((c) => c.args.value);
const answers = { suite_action: { ok: null } };

test("the home view in light and dark at 900 and 1280 pixels", async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const colorScheme of ["light", "dark"]) {
    for (const width of [900, 1280]) {
      const ui = await openPage(browser, { answers, colorScheme, viewport: { width, height: 1500 } });
      await mount(ui, summaryHome());
      await ui.page.evaluate(() => document.fonts.ready);
      const columns = await ui.page.evaluate(() =>
        getComputedStyle(document.querySelector(".hw-grid")).gridTemplateColumns.split(" ").length);
      assert.equal(columns, width < 1280 ? 2 : 4, `grid columns at ${width}`);
      await ui.page.screenshot({ path: path.join(ARTIFACTS, `home-${colorScheme}-${width}.png`), fullPage: true });
      await ui.assertClean();
      await ui.close();
    }
  }
});

test("the carousel advances every 5 s on its clock, stops while hovered or focused, and its buttons announce", async () => {
  const ui = await openPage(browser, { answers });
  await mount(ui, summaryHome());
  const state = () => ui.page.evaluate(() => {
    const slides = [...document.querySelectorAll(".hw-slides > button")];
    return {
      current: slides.findIndex((b) => b.getAttribute("aria-hidden") !== "true"),
      tabs: slides.map((b) => b.tabIndex).join(""),
      dot: [...document.querySelectorAll(".hw-dots i")].findIndex((i) => i.dataset.current === "true"),
      live: document.querySelector(".hw-live").textContent,
    };
  });
  const tick = (ms) => ui.page.evaluate((ms) => window.__tick(ms), ms);
  assert.deepEqual(await state(), { current: 0, tabs: "0-1-1", dot: 0, live: "" });
  await tick(4999);
  assert.equal((await state()).current, 0);
  await tick(1);
  assert.deepEqual(await state(), { current: 1, tabs: "-10-1", dot: 1, live: "" });
  await tick(10000);
  assert.equal((await state()).current, 0, "it wraps around");

  // Hovering stops it; leaving re-arms it from zero.
  await ui.page.hover(".hw-slides");
  await tick(20000);
  assert.equal((await state()).current, 0);
  await ui.page.mouse.move(5, 600);
  await tick(5000);
  assert.equal((await state()).current, 1);

  // A move by the buttons announces the label; focus inside stops the advance.
  await ui.page.focus(".hw-suggestions > button[aria-label='Suivant']");
  await ui.page.keyboard.press("Enter");
  assert.deepEqual(await state(), { current: 2, tabs: "-1-10", dot: 2, live: "Mettre à jour la page d’accueil" });
  await tick(20000);
  assert.equal((await state()).current, 2);
  await ui.page.click(".hw-suggestions > button[aria-label='Précédent']");
  assert.equal((await state()).live, "Ouvrir l’agenda");
  await ui.page.focus("#query");
  await ui.page.mouse.move(5, 600);
  await tick(5000);
  assert.deepEqual(await state(), { current: 2, tabs: "-1-10", dot: 2, live: "" }, "an automatic move clears the announcement");

  // The slides: a question composes (from the action, or from an address "/new"), else the product opens.
  for (let i = 0; i < 3; i++) {
    await ui.page.click(".hw-suggestions > button[aria-label='Suivant']");
    await ui.page.click(".hw-slides > button:not([aria-hidden])");
  }
  assert.deepEqual(await log(ui), [
    ["compose", "Prépare la lettre d’information de janvier"],
    ["open", "events"],
    ["compose", "Mets à jour l’accueil"],
  ]);
  // A hidden slide takes no pointer.
  assert.equal(await ui.page.evaluate(() => getComputedStyle(document.querySelector(".hw-slides > [aria-hidden='true']")).pointerEvents), "none");

  // A new drawing stops the old timer; no drawing leaves no timer.
  await ui.page.evaluate(() => window.__home.render(null));
  assert.equal(await ui.page.evaluate(() => window.__timers()), 0);
  assert.equal(await ui.page.evaluate(() => document.getElementById("home-panels").childElementCount), 0);
  await ui.assertClean();
  await ui.close();
});

test("the carousel stays still under reduced motion", async () => {
  const ui = await openPage(browser, { answers, reducedMotion: "reduce" });
  await mount(ui, summaryHome());
  await ui.page.evaluate(() => window.__tick(60000));
  assert.equal(await ui.page.evaluate(() => document.querySelector(".hw-slides > button:not([aria-hidden])").textContent), "↗Préparer la lettre de janvierpress");
  await ui.close();
});

// The widgets in grid order, as "id/format".
const grid = (ui) => ui.page.evaluate(() =>
  [...document.querySelectorAll(".hw-grid > article")].map((a) => `${a.dataset.widget}/${a.dataset.format}`));
const focused = (ui) => ui.page.evaluate(() => {
  const e = document.activeElement;
  const box = e.closest("article");
  return `${box ? box.dataset.widget + " " : ""}${e.getAttribute("aria-label") ?? e.value ?? ""}|${e.textContent}`;
});

test("editing with the keyboard: formats, moves, removal and adding keep the focus, and Done saves the layout", async () => {
  const home = summaryHome();
  home.catalog.find((i) => i.id === "reunions").installed = false;
  home.layout.push({ id: "reunions", format: "lignes" }, { id: "ancien", format: "tuile" });
  const ui = await openPage(browser, { answers });
  await mount(ui, home);
  const before = ["alertes/longue", "publications/tuile", "site/tuile", "relances/lignes", "evenement/lignes"];
  assert.deepEqual(await grid(ui), before, "widgets no longer installed or offered are not shown");
  assert.equal(await ui.page.locator(".hw-controls").count(), 0);

  await ui.page.getByRole("button", { name: "Modifier l’accueil" }).focus();
  await ui.page.keyboard.press("Enter");
  assert.equal(await focused(ui), "alertes longue|", "the focus goes to the grid");
  assert.equal(await ui.page.locator(".hw-controls").count(), 5);
  assert.equal(await ui.page.isVisible(".hw-add"), true);
  assert.deepEqual(await ui.page.evaluate(() => [...document.querySelectorAll(".hw-add button")].map((b) => [b.textContent, b.disabled])),
    [["Réunions · Ce widget n’est plus proposé.", true]]);

  await ui.page.keyboard.press("ArrowLeft");   // the radio group: longue -> lignes
  assert.equal(await focused(ui), "alertes lignes|");
  await ui.page.keyboard.press("Tab");         // past the disabled "up" to "down"
  assert.equal(await focused(ui), "alertes Descendre · Alertes|Descendre");
  await ui.page.keyboard.press("Enter");
  assert.deepEqual((await grid(ui)).slice(0, 2), ["publications/tuile", "alertes/lignes"]);
  assert.equal(await focused(ui), "alertes Descendre · Alertes|Descendre", "the same control of the same widget");

  await ui.page.getByRole("button", { name: "Descendre · Prochain événement" }).isDisabled();
  await ui.page.getByRole("button", { name: "Retirer · Site" }).focus();
  await ui.page.keyboard.press("Enter");
  assert.equal(await focused(ui), "|Site", "a removed widget sends the focus to the first add button");
  await ui.page.keyboard.press("Enter");
  assert.equal(await focused(ui), "site tuile|", "an added widget takes its default format and the focus");

  // A summary drawn while editing keeps the working layout.
  await ui.page.evaluate((home) => window.__home.render(home, "fr", []), home);
  const edited = ["publications/tuile", "alertes/lignes", "relances/lignes", "evenement/lignes", "site/tuile"];
  assert.deepEqual(await grid(ui), edited);

  await ui.page.getByRole("button", { name: "Terminé" }).click();
  const saved = edited.map((e) => ({ id: e.split("/")[0], format: e.split("/")[1] }));
  assert.deepEqual(await log(ui), [["save", saved], ["reload"]]);
  assert.deepEqual(await grid(ui), edited, "the saved layout stands until a new summary");
  assert.equal(await ui.page.locator(".hw-controls").count(), 0);
  assert.equal(await focused(ui), "|Modifier l’accueil");
  await ui.assertClean();
  await ui.close();
});

test("a refused save shows the failure and the previous layout; a later drawing ends an older save", async () => {
  for (const refusal of [false, "reject"]) {
    const ui = await openPage(browser, { answers });
    await mount(ui, summaryHome(), { saves: [refusal] });
    const before = await grid(ui);
    await ui.page.getByRole("button", { name: "Ajouter un widget" }).click();
    await ui.page.getByRole("button", { name: "Retirer · Alertes" }).click();
    await ui.page.getByRole("button", { name: "Terminé" }).click();
    assert.deepEqual(await grid(ui), before, String(refusal));
    assert.equal(await ui.page.getByRole("alert").textContent(), "Impossible de mettre à jour les widgets. Réessayez.");
    assert.equal(await focused(ui), "|Modifier l’accueil");
    assert.deepEqual((await log(ui)).map((e) => e[0]), ["save"], "no reload after a failure");
    await ui.close();
  }

  // Every control is disabled while the save runs; a drawing in the meantime wins over its answer.
  const ui = await openPage(browser, { answers });
  const home = summaryHome();
  await mount(ui, home, { saves: ["hold"] });
  await ui.page.getByRole("button", { name: "Modifier l’accueil" }).click();
  await ui.page.getByRole("button", { name: "Terminé" }).click();
  assert.equal(await ui.page.evaluate(() =>
    [...document.querySelectorAll("#home-panels button, #home-panels input")].filter((c) => !c.disabled).length), 0);
  await ui.page.evaluate((home) => window.__home.render({ ...home, layout: [{ id: "site", format: "tuile" }] }, "fr", []), home);
  await ui.page.evaluate(() => window.__release(true));
  await ui.page.waitForTimeout(50);
  assert.deepEqual((await log(ui)).map((e) => e[0]), ["save"], "the older drawing does not reload");
  assert.equal(await ui.page.getByRole("button", { name: "Terminé" }).isEnabled(), true, "the new drawing is the one shown");
  await ui.close();
});
