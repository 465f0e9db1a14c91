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
