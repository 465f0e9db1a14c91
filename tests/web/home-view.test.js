// The home panels, the palette and the rail on the real page with its controller, under the
// shell's policy and the fake bridge: the carousel on the page's clock, editing with the keyboard
// and the saved layout, the palette opened with Ctrl+K, the rail's names for the Window menu,
// malformed summaries, and screenshots of the home view.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumForFile, until } from "./harness.js";
import { summaryHome, apps, ORG, SUITE } from "./home-fixture.js";

const chromium = chromiumForFile();

const STATE = {
  signed_in: true, via_portal: false, account: null, current_version: "1.0.11",
  permissions: { screen: "granted", microphone: "granted" }, recording: null, uploads: [],
  update_phase: "idle", update_manual: false, stopping: false,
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
  const ui = await chromium.open({ ...options, answers: options.answers ?? answers() });
  await ui.page.waitForSelector("#home-panels .hw-grid", { timeout: 5000 });
  return ui;
}

const actions = async (ui, name) => (await ui.calls())
  .filter((c) => c.cmd === "suite_action" && (name === undefined || c.args.action === name))
  .map((c) => (name === undefined ? `${c.args.action} ${c.args.value}` : c.args.value));

test("the home view in light and dark at 900 and 1280 pixels", async () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const width of [900, 1280]) {
      const ui = await started({ colorScheme, viewport: { width, height: 1500 }, storage: { compact: "false" } });
      await ui.page.evaluate(() => document.fonts.ready);
      const columns = await ui.page.evaluate(() =>
        getComputedStyle(document.querySelector(".hw-grid")).gridTemplateColumns.split(" ").length);
      assert.equal(columns, width < 1280 ? 2 : 4, `grid columns at ${width}`);
      assert.equal(await ui.page.textContent("#home-title"), "Que faut-il faire pour Les Amis du Parc\u202F?");
      // A tile without a value shows no number; a row whose date does not parse shows no date.
      assert.deepEqual(await ui.page.evaluate(() => [
        document.querySelectorAll("article[data-widget='site'] .hw-tile strong").length,
        [...document.querySelectorAll("article[data-widget='alertes'] .hw-date")].map((d) => d.childElementCount),
        document.querySelectorAll("article[data-widget='alertes'] .hw-row").length,
      ]), [0, [2, 2, 0], 3]);
      await ui.screenshot(`home-${colorScheme}-${width}`);
      if (colorScheme === "light") {
        await ui.page.getByRole("button", { name: "Modifier l’accueil" }).click();
        await ui.screenshot(`home-editing-${width}`);
      }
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
  // The save, then the summary asked again once it is kept, both answered and drawn.
  await until(async () => {
    const list = await actions(ui);
    const saved = list.findIndex((a) => a.startsWith("home_layout"));
    return saved >= 0 && list.slice(saved).some((a) => a.startsWith("summary"));
  }, "the summary asked after the save");
  await ui.settled();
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
  // The save's answer, held 600 ms by the fake bridge, and the new drawing's summary are taken.
  await ui.settled();
  const after = (await actions(ui)).slice((await actions(ui)).findIndex((a) => a.startsWith("home_layout")));
  assert.deepEqual(after.filter((a) => a.startsWith("summary")), ["summary en"], "no reload from the older drawing");
  assert.equal(await ui.page.getByRole("button", { name: "Done" }).isEnabled(), true, "the newer drawing stays");
  await ui.assertClean();
  await ui.close();
});

test("the palette: Ctrl+K opens it with every entry, typing filters, the arrows move, Enter chooses, blur closes", async () => {
  const ui = await started();
  const rows = () => ui.page.evaluate(() => [...document.querySelectorAll("#title-results [role=option]")].map((r) =>
    `${r.id} ${r.getAttribute("aria-selected")} ${r.textContent}`));
  await ui.page.keyboard.press("Control+k");
  assert.equal(await ui.page.evaluate(() => document.activeElement.id), "title-query");
  assert.deepEqual(await actions(ui, "palette"), ["true"]);
  assert.equal((await rows()).length, 10 + 6 + 1, "products, quick actions and the account service");

  await ui.page.keyboard.type("CARNÉT");
  assert.deepEqual(await rows(), [
    "title-option-0 true 01Carnet Agenda",
    "title-option-1 false 02Carnet",
    "title-option-2 false 03Ajouter un contact",
    "title-option-3 false 04Créer un événement",
  ]);
  await ui.page.keyboard.press("ArrowUp");
  assert.equal(await ui.page.getAttribute("#title-query", "aria-activedescendant"), "title-option-3", "up from the first goes to the last");
  await ui.page.keyboard.press("ArrowDown");
  await ui.page.keyboard.press("ArrowDown");
  assert.equal(await ui.page.getAttribute("#title-query", "aria-activedescendant"), "title-option-1");
  await ui.page.keyboard.press("ArrowDown");
  await ui.page.keyboard.press("Enter");
  await until(async () => (await actions(ui)).some((a) => /^(quick|open)/.test(a)), "the entry run");
  await ui.settled();
  assert.deepEqual((await actions(ui)).filter((a) => /^(palette|quick|open)/.test(a)),
    ["palette true", "palette false", "quick contacts"], "choosing closes the palette, then runs the entry");
  assert.equal(await ui.page.isHidden("#title-results"), true);
  assert.equal(await ui.page.inputValue("#title-query"), "");

  // No match shows the empty text; a press on the box keeps the field; Escape closes; so does blur.
  await ui.emit("suite://palette", null);
  assert.equal(await ui.page.isVisible("#title-results"), true);
  await ui.page.keyboard.type("zzz");
  assert.equal(await ui.page.textContent("#title-results"), "Aucun résultat");
  await ui.page.click("#title-search kbd");
  assert.equal(await ui.page.evaluate(() => document.activeElement.id), "title-query");
  await ui.page.keyboard.press("Escape");
  assert.equal(await ui.page.isHidden("#title-results"), true);
  await ui.page.keyboard.press("Control+K");
  await ui.page.mouse.click(700, 400);           // elsewhere on the page
  assert.equal(await ui.page.isHidden("#title-results"), true);
  assert.deepEqual((await actions(ui, "palette")), ["true", "false", "true", "false", "true", "false"]);
  await ui.assertClean();
  await ui.close();
});

test("the rail: rows by family with their badges, the first nine names for the Window menu, suite://rail", async () => {
  const ui = await started({ storage: { compact: "false" } });
  const rows = (id) => ui.page.evaluate((id) => [...document.getElementById(id).children].map((b) => [
    b.dataset.app, b.dataset.page, b.dataset.name, b.getAttribute("aria-label"), b.className,
    b.querySelector(".rail-badge")?.className ?? null, b.querySelector(".rail-badge")?.textContent ?? null]), id);
  assert.deepEqual(await rows("products"), [
    ["sign", "sign", "Paraphe", "Paraphe, 2", "", "rail-badge error", "2"],
    ["lorvek", "lorvek", "Lorvek", "Lorvek", "", null, null],
    ["press", "press", "Gazette", "Gazette, 3", "", "rail-badge", "3"],
    ["watch", "watch", "Vigie", "Vigie, 4", "", "rail-badge", "4"],
    ["events", "events", "Carnet Agenda", "Carnet Agenda", "", null, null],
    ["site", "site", "Vitrine", "Vitrine", "", null, null],
  ]);
  assert.deepEqual(await rows("tools"), [
    ["contacts", "contacts", "Carnet", "Carnet", "", "rail-badge dot error", ""],
    ["notes", "notes", "Calepin", "Calepin", "", null, null],
    ["forms", "forms", "Sondeo", "Sondeo", "", "rail-badge dot", ""],
    ["drive", "drive", "Coffre", "Coffre, À reconnecter", "reconnect", null, null],
  ]);
  // One list for the Window menu: the summary kept the same first nine rows.
  assert.deepEqual((await actions(ui, "rail")).map((v) => JSON.parse(v)),
    [["Paraphe", "Lorvek", "Gazette", "Vigie", "Carnet Agenda", "Vitrine", "Carnet", "Calepin", "Sondeo"]]);
  await ui.emit("suite://rail", "2");
  await ui.emit("suite://rail", "9");
  await ui.emit("suite://rail", 1);
  // The shortcut "2" opens its product; a request deferred behind it would be sent once it is answered.
  await until(async () => (await actions(ui)).some((a) => a.startsWith("open")), "a product opened");
  await ui.settled();
  assert.deepEqual((await actions(ui)).filter((a) => a.startsWith("open")), ["open press"]);

  // A product that leaves the first nine sends the whole new list; the focus stays on its row.
  await ui.page.focus("#products button[data-app='site']");
  await ui.emit("suite://state", { ...SUITE, apps: apps.filter((a) => a.slug !== "lorvek") });
  assert.deepEqual(JSON.parse((await actions(ui, "rail")).at(-1)),
    ["Paraphe", "Gazette", "Vigie", "Carnet Agenda", "Vitrine", "Carnet", "Calepin", "Sondeo", "Coffre"]);
  assert.equal(await ui.page.evaluate(() => document.activeElement.dataset.app), "site");
  await ui.page.click("#tools button[data-app='notes']");
  await until(async () => (await actions(ui)).filter((a) => a.startsWith("open")).length === 2, "the second product opened");
  await ui.settled();
  assert.equal((await actions(ui)).filter((a) => a.startsWith("open")).at(-1), "open notes");
  await ui.assertClean();
  await ui.close();
});

test("the home search lists matching entries in place of the panels; Enter on a question asks the assistant", async () => {
  const ui = await started();
  await ui.page.fill("#query", "  ÉVÉN ");
  assert.equal(await ui.page.isHidden("#home-panels"), true);
  assert.deepEqual(await ui.page.evaluate(() => [...document.querySelectorAll("#results [role=option]")].map((r) => `${r.id} ${r.textContent}`)),
    ["option-0 01Créer un événement"]);
  assert.equal(await ui.page.getAttribute("#query", "aria-expanded"), "true");
  await ui.page.keyboard.press("Escape");
  assert.equal(await ui.page.inputValue("#query"), "");
  assert.equal(await ui.page.isVisible("#home-panels"), true);
  await ui.page.fill("#query", "Résume la semaine");
  assert.equal(await ui.page.isHidden("#results"), true);
  await ui.page.keyboard.press("Enter");
  await until(async () => (await actions(ui, "compose")).length > 0, "the question asked");
  await ui.settled();
  assert.deepEqual(await actions(ui, "compose"), ["Résume la semaine"]);
  await ui.assertClean();
  await ui.close();
});

test("the home grid takes 2, 3 or 4 columns by width and tiles; a lone wide row spans three; hidden slides are clear", async () => {
  const cases = [
    { width: 1000, tile: false, columns: 2 },
    { width: 1000, tile: true, columns: 2 },
    { width: 1280, tile: false, columns: 3 },
    { width: 1280, tile: true, columns: 4 },
  ];
  for (const c of cases) {
    const home = summaryHome();
    // Without tiles the two tile widgets take three lines; the long widget keeps one row.
    if (!c.tile) home.layout = home.layout.map((e) => (e.format === "tuile" ? { ...e, format: "lignes" } : e));
    home.widgets.find((w) => w.id === "alertes").items.splice(1);
    const ui = await started({
      viewport: { width: c.width, height: 900 },
      answers: answers({ "suite_action:summary": { ok: { home, attention: [], active: ORG } } }),
    });
    const seen = await ui.page.evaluate(() => {
      const grid = document.querySelector(".hw-grid");
      const rows = document.querySelector('article[data-format="longue"] .hw-rows');
      const lone = rows.querySelector(".hw-row");
      const slides = [...document.querySelectorAll(".hw-slides > *")];
      const hidden = slides.find((s) => s.getAttribute("aria-hidden") === "true");
      const shown = slides.find((s) => s.getAttribute("aria-hidden") !== "true");
      return {
        columns: getComputedStyle(grid).gridTemplateColumns.split(" ").length,
        tiles: document.querySelectorAll(".hw-tile").length > 0,
        loneSpansRows: Math.round(lone.getBoundingClientRect().width) === Math.round(rows.getBoundingClientRect().width),
        rowsColumns: getComputedStyle(rows).gridTemplateColumns.split(" ").length,
        hidden: [getComputedStyle(hidden).opacity, getComputedStyle(hidden).pointerEvents],
        sameCell: hidden.getBoundingClientRect().top === shown.getBoundingClientRect().top,
      };
    });
    assert.deepEqual(seen, {
      columns: c.columns, tiles: c.tile, loneSpansRows: true, rowsColumns: 3, hidden: ["0", "none"], sameCell: true,
    }, JSON.stringify(c));
    await ui.assertClean();
    await ui.close();
  }
});

test("pills that do not fit go behind a more-pill whose pop-up holds them all", async () => {
  const ui = await started({ viewport: { width: 900, height: 900 } });
  const shown = () => ui.page.evaluate(() => [...document.querySelectorAll(".hw-status > .hw-pill")].map((p) => p.querySelector("b")?.textContent ?? p.textContent));
  const before = await shown();
  assert.equal(before.at(-1), `+${5 - (before.length - 1)}`, String(before));
  assert.ok(before.length < 6);
  await ui.page.click(".hw-more");
  assert.equal(await ui.page.locator(".hw-popup .hw-pill").count(), 5);
  assert.equal(await ui.page.evaluate(() => [...document.querySelectorAll(".hw-popup .hw-pill span")]
    .every((t) => t.scrollWidth <= t.clientWidth && t.getBoundingClientRect().right <= t.closest(".hw-popup").getBoundingClientRect().right)),
  true, "the pop-up's pills show their whole text inside it");
  assert.equal(await ui.page.evaluate(() => document.activeElement.closest(".hw-popup") !== null), true, "its first pill takes the focus");
  await ui.page.keyboard.press("Escape");
  assert.equal(await ui.page.locator(".hw-popup").count(), 0);
  assert.equal(await ui.page.evaluate(() => document.activeElement.classList.contains("hw-more")), true);
  await ui.page.click(".hw-more");
  await ui.page.click("#home-title");
  assert.equal(await ui.page.locator(".hw-popup").count(), 0, "a press outside closes it");
  // A wider window shows more of them.
  await ui.page.setViewportSize({ width: 1600, height: 900 });
  const more = (list) => list.length > before.length || !list.at(-1).startsWith("+");
  await until(async () => more(await shown()), "more pills at 1600 pixels");
  const wide = await shown();
  assert.ok(more(wide), `${before} then ${wide}`);
  await ui.assertClean();
  await ui.close();
});

test("a long detail wraps inside the more-pill's pop-up and shows whole, never cut", async () => {
  const home = summaryHome();
  const long = home.status.find((x) => x.group === "social");
  long.detail = "3 comptes reliés, dont un qui attend encore la confirmation de son propriétaire ".repeat(4).trim();
  const ui = await started({
    viewport: { width: 900, height: 900 },
    answers: answers({ "suite_action:summary": { ok: { home, attention: [], active: ORG } } }),
  });
  await ui.page.click(".hw-more");
  const seen = await ui.page.evaluate(() => {
    const pills = [...document.querySelectorAll(".hw-popup .hw-pill")];
    const popup = document.querySelector(".hw-popup").getBoundingClientRect();
    const span = pills.find((p) => p.querySelector("b")?.textContent === "Réseaux").querySelector("span");
    const short = pills.find((p) => p.querySelector("b")?.textContent === "Calepin");
    const line = parseFloat(getComputedStyle(span).lineHeight);
    return {
      lines: Math.round(span.getBoundingClientRect().height / line),
      taller: span.closest(".hw-pill").getBoundingClientRect().height >= short.getBoundingClientRect().height + line,
      whole: span.scrollWidth <= span.clientWidth && getComputedStyle(span).textOverflow !== "ellipsis",
      inside: pills.every((p) => p.getBoundingClientRect().right <= popup.right + 0.5),
    };
  });
  const { lines, ...rest } = seen;
  assert.ok(lines >= 2, `the long detail takes ${lines} line(s)`);
  assert.deepEqual(rest, { taller: true, whole: true, inside: true });
  await ui.assertClean();
  await ui.close();
});

test("a malformed summary draws what is valid, without an error", async () => {
  const many = Array.from({ length: 10000 }, (_, i) => i);
  const home = summaryHome();
  home.catalog.push(null, 5, { id: "alertes", product: "watch", installed: true }, { product: "watch" },
    ...many.map((i) => ({ id: `w${i}`, product: "site", installed: true })));
  home.available.push(...many.map((i) => `w${i}`));
  home.layout = [{ id: "alertes", format: "longue" }, { id: "alertes", format: "tuile" }, { id: "relances" },
    { id: "site", format: "geant" }, null, "x", { id: "inconnu", format: "lignes" },
    ...many.map((i) => ({ id: `w${i}`, format: "lignes" }))];
  home.widgets = [null, { id: "alertes", state: "bizarre", items: [] }, { id: "w0", state: "ok", items: "x", headline: 3 },
    { id: "w1", state: "ok", items: [null, 3, { title: { no: 1 }, at: {}, figures: [null, { label: "a" }] }] },
    ...many.map((i) => ({ id: `w${i}`, state: "ok", items: many.slice(0, 5).map((n) => ({ title: `r${n}` })) }))];
  home.suggestions.push(null, { product: "press" }, ...many.map((i) => ({ product: "site", label: `s${i}`, href: 7 })));
  home.status.push(null, { group: "drive" }, ...many.map((i) => ({ group: "notes", product: "notes", label: `p${i}`, state: i % 2 ? "warning" : 9 })));
  home.attention = [null, 3, { app: 7 }, ...many.map((i) => ({ app: "watch", category: i % 5 ? "x" : "blocker", title: `a${i}`, action: { label: 4 } }))];
  const ui = await started({ answers: answers({ "suite_action:summary": { ok: { home, active: ORG } } }) });
  const counts = await ui.page.evaluate(() => ({
    articles: document.querySelectorAll(".hw-grid > article").length,
    alertes: document.querySelectorAll(".hw-grid > article[data-widget='alertes']").length,
    rows: document.querySelectorAll("article[data-widget='w2'] .hw-row").length,
    notices: document.querySelectorAll(".ah-attention__row").length,
  }));
  assert.deepEqual(counts, { articles: 1 + 10000, alertes: 1, rows: 3, notices: 10000 });
  await ui.assertClean();
  await ui.close();
});

test("a malformed notification list lists what is valid, once, without an error", async () => {
  const at = new Date(Date.now() - 5 * 60000).toISOString();
  const items = [
    null, 4, { app: "sign", title: "sans date" }, { app: "sign", created_at: at }, { app: "sign", title: { x: 1 }, created_at: at },
    { app: "nope", title: "produit inconnu", created_at: at }, { app: "sign", title: "date illisible", created_at: "hier" },
    { id: "n1", app: "sign", title: "Convention signée", created_at: at }, { id: "n1", app: "sign", title: "Convention signée", created_at: at },
    ...Array.from({ length: 10000 }, (_, i) => ({ id: `m${i}`, app: "press", title: `Article ${i}`, created_at: at })),
  ];
  const ui = await started({ answers: answers({ "suite_action:notifications": { ok: { items, active: ORG } } }) });
  const rows = await ui.page.evaluate(() => [...document.querySelectorAll("#items > button")].map((b) => b.title));
  assert.equal(rows.length, 1 + 10000);
  assert.deepEqual(rows.slice(0, 2), ["Convention signée", "Article 0"]);
  await ui.assertClean();
  await ui.close();
});
