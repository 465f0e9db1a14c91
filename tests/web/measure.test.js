// The page as a person sees it, measured in Chromium on the real page with its controller and the
// fake bridge: the rows and icons of every list (boxes, sizes, overlaps), the failed list's
// buttons, where the focus goes after a rebuild and after Tab, and axe-core in the main states.
// The screenshots stay in build/artifacts/web to be looked at.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { chromiumForFile, ROOT } from "./harness.js";
import { summaryHome, ORG, SUITE, SIGNED_OUT_SUITE } from "./home-fixture.js";

const chromium = chromiumForFile();

const AXE = fs.readFileSync(path.join(ROOT, "node_modules", "axe-core", "axe.min.js"), "utf8");

const STATE = {
  signed_in: true, via_portal: false, account: { organization: "Les Amis du Parc", name: "Ada Martin", email: "ada@parc.test" },
  current_version: "1.0.11", permissions: { screen: "granted", microphone: "granted" }, recording: null, uploads: [],
  update_phase: "idle", update_manual: false, stopping: false,
};

const upload = (o) => ({
  client_upload_id: "u", title: "Réunion", started_at: "2026-12-26T09:30:00Z", state: "failed", acked: 0,
  written: 3, capture_finished: true, web_url: null, code: "upload_expired", ...o,
});
const FAILED = [
  upload({ client_upload_id: "a", title: "Comité de pilotage du parc" }),
  upload({ client_upload_id: "b", title: "Assemblée générale" }),
  upload({ client_upload_id: "c", title: "Bureau" }),
];

function answers({ state = STATE, suite = SUITE, extra = {} } = {}) {
  return {
    get_state: { ok: state },
    suite_action: { ok: suite },
    "suite_action:local": { ok: { error: null } },
    "suite_action:notifications": {
      ok: {
        items: [
          { id: 1, app: "drive", title: "Dossier partagé avec vous", created_at: new Date().toISOString() },
          { id: 2, app: "sign", title: "Convention signée", created_at: new Date().toISOString() },
        ],
        active: suite.active ?? null,
      },
    },
    "suite_action:summary": { ok: { home: summaryHome(), attention: [], active: ORG } },
    set_tray_locale: { ok: null },
    ...extra,
  };
}

// A page whose start-up took the load's answer (and, signed in, drew the home summary).
async function started(options = {}) {
  const ui = await chromium.open({ locale: "en-US", ...options, answers: options.answers ?? answers() });
  await ui.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "suite_action" && c.args.action === "rail")
    || !document.getElementById("welcome").hidden, null, { timeout: 10000 });
  await ui.page.evaluate(() => document.fonts.ready);
  return ui;
}

// The boxes of a list's rows, of each row's icon and number, and the width that rows may take.
function boxes(page, selector) {
  return page.evaluate((sel) => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    };
    const list = document.querySelector(sel);
    const style = getComputedStyle(list);
    const inner = list.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const muted = getComputedStyle(document.documentElement).getPropertyValue("--muted").trim();
    const probe = document.createElement("span");
    probe.style.color = muted;
    document.body.append(probe);
    const mutedColor = getComputedStyle(probe).color;
    probe.remove();
    return {
      inner,
      mutedColor,
      rows: [...list.querySelectorAll(":scope > button")].map((row) => {
        const icon = row.querySelector(":scope > img, :scope > .glyph");
        const number = row.querySelector(":scope > small");
        return {
          id: row.id || row.dataset.app,
          row: box(row),
          icon: icon ? box(icon) : null,
          number: number ? { size: getComputedStyle(number).fontSize, color: getComputedStyle(number).color } : null,
        };
      }),
    };
  }, selector);
}

// Every row holds its icon at `size` inside its own box, fills the list's width when `full` (less
// `inset`, its inline margins), and no two rows overlap.
function assertRows(name, seen, { size, full = false, inset = 0, numbered = false }) {
  assert.ok(seen.rows.length > 0, `${name}: no rows`);
  seen.rows.forEach(({ id, row, icon, number }, i) => {
    const where = `${name}, row ${i} (${id})`;
    assert.ok(icon, `${where}: no icon`);
    assert.deepEqual([Math.round(icon.w), Math.round(icon.h)], [size, size], `${where}: icon size`);
    assert.ok(icon.x >= row.x - 0.5 && icon.x + icon.w <= row.x + row.w + 0.5
      && icon.y >= row.y - 0.5 && icon.y + icon.h <= row.y + row.h + 0.5, `${where}: icon outside its row`);
    if (full) assert.ok(Math.abs(row.w - (seen.inner - inset)) <= 1, `${where}: ${row.w} px wide in a list of ${seen.inner} px`);
    if (numbered) assert.deepEqual(number, { size: "12px", color: seen.mutedColor }, `${where}: number`);
    if (i > 0) {
      const prev = seen.rows[i - 1].row;
      assert.ok(row.y >= prev.y + prev.h - 0.5, `${where}: overlaps the row above by ${prev.y + prev.h - row.y} px`);
    }
  });
}

const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e === document.body ? "body" : e.id || `${e.closest(".failed__item")?.dataset.id ?? ""} ${e.dataset.role ?? e.tagName}`;
});

test("every list holds its icons at their size inside rows that do not overlap, light and dark, 900 and 1280 px", async () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const width of [900, 1280]) {
      const ui = await started({ colorScheme, viewport: { width, height: 800 }, storage: { compact: "false" } });
      const tag = `${colorScheme}-${width}`;
      await ui.page.waitForSelector("#items button");
      assertRows(`rail products ${tag}`, await boxes(ui.page, "#products"), { size: 28, full: true, inset: 8 });
      assertRows(`rail tools ${tag}`, await boxes(ui.page, "#tools"), { size: 28, full: true, inset: 8 });
      assertRows(`recent items ${tag}`, await boxes(ui.page, "#items"), { size: 14 });

      // "e" matches nearly every entry, the storage product's own icon among them.
      await ui.page.fill("#query", "e");
      assertRows(`home search ${tag}`, await boxes(ui.page, "#results"), { size: 18, full: true, numbered: true });
      assert.ok(await ui.page.$("#results [data-app='drive']"), "the storage product is among the results");
      await ui.screenshot(`measure-home-search-${tag}`);
      await ui.page.fill("#query", "");

      await ui.page.keyboard.press("Control+k");
      await ui.page.waitForSelector("#title-results:not([hidden])");
      const palette = await boxes(ui.page, "#title-results");
      assertRows(`palette ${tag}`, palette, { size: 18, full: true, numbered: true });
      // The list shows at least five rows of its 280 px.
      const shown = palette.rows.filter(({ row }) => row.y + row.h <= 38 + 8 + 40 + 280).length;
      assert.ok(shown >= 5, `palette ${tag}: ${shown} rows in sight`);
      await ui.screenshot(`measure-palette-${tag}`);
      await ui.assertClean();
      await ui.close();
    }
  }
});

test("the failed list keeps each item's buttons on one row, and the focus in the list after each rebuild", async () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const width of [900, 1280]) {
      const after = (ids) => ({ ok: { ...STATE, uploads: FAILED.filter((u) => ids.includes(u.client_upload_id)) } });
      const ui = await started({
        colorScheme, viewport: { width, height: 900 },
        answers: answers({ state: { ...STATE, uploads: FAILED }, extra: { delete_recording: [after(["a", "c"]), after(["a"]), after([])] } }),
      });
      await ui.page.click("#record-link");
      await ui.page.click("#failed-list [data-id='b'] [data-role='delete']");
      const layout = await ui.page.evaluate(() => [...document.querySelectorAll(".failed__item")].map((item) => {
        const box = item.getBoundingClientRect();
        const buttons = [...item.querySelectorAll("button")].map((b) => b.getBoundingClientRect());
        return {
          rows: new Set(buttons.map((b) => Math.round(b.top))).size,
          inside: buttons.every((b) => b.left >= box.left && b.right <= box.right && b.bottom <= box.bottom),
          narrow: buttons.every((b) => b.width < box.width / 2),
          heights: buttons.map((b) => Math.round(b.height)),
        };
      }));
      assert.deepEqual(layout, [
        { rows: 1, inside: true, narrow: true, heights: [26] },
        { rows: 1, inside: true, narrow: true, heights: [26, 26] },
        { rows: 1, inside: true, narrow: true, heights: [26] },
      ], `${colorScheme} ${width}`);
      await ui.screenshot(`measure-failed-${colorScheme}-${width}`);
      if (colorScheme === "light" && width === 900) {
        // Keep: back on the item's own button.
        await ui.page.click("#failed-list [data-id='b'] [data-role='cancel-delete']");
        assert.equal(await focused(ui.page), "b delete");
        // A confirmed deletion: the next item; the last item: the one before; none: the heading.
        for (const [id, next] of [["b", "c delete"], ["c", "a delete"], ["a", "record-heading"]]) {
          await ui.page.click(`#failed-list [data-id='${id}'] [data-role='delete']`);
          await ui.page.click(`#failed-list [data-id='${id}'] [data-role='confirm-delete']`);
          await ui.page.waitForFunction((gone) => !document.querySelector(`#failed-list [data-id='${gone}']`), id);
          assert.equal(await focused(ui.page), next, `after deleting ${id}`);
        }
      }
      await ui.assertClean();
      await ui.close();
    }
  }
});

test("Tab from the palette's field goes on to the next control, with the whole list showing", async () => {
  const ui = await started({ storage: { compact: "false" } });
  await ui.page.keyboard.press("Control+k");
  await ui.page.waitForSelector("#title-results:not([hidden])");
  await ui.page.keyboard.press("Tab");
  assert.equal(await focused(ui.page), "collapse");
  assert.equal(await ui.page.isHidden("#title-results"), true);
  await ui.assertClean();
  await ui.close();
});

// Findings that the page's own labels cause, by rule and element: a name that says more than
// the element shows, as the page means to label it.
const ACCEPTED = [
  // A rail row with a count badge is named "<product>, <count>" while it shows the name and the
  // bare count.
  ["label-content-name-mismatch", "a rail row with a count"],
  // A home tile is one button named "Open · <widget>" while it shows the widget's figures.
  ["label-content-name-mismatch", "a home tile"],
  // The sidebar's timer is named after the page it opens ("Record") while it shows the time.
  ["label-content-name-mismatch", "#live"],
];

async function axe(ui) {
  await ui.page.evaluate(AXE);
  const found = await ui.page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    const what = (selector) => {
      const e = document.querySelector(selector);
      if (e?.matches("#directory button[data-page]") && e.querySelector(".rail-badge:not(.dot)")) return "a rail row with a count";
      if (e?.classList.contains("hw-tile")) return "a home tile";
      return e?.id ? `#${e.id}` : selector;
    };
    // The rules of the page's landmarks count whatever their impact.
    const landmarks = ["landmark-main-is-top-level", "landmark-no-duplicate-main", "landmark-unique"];
    return result.violations.filter((v) => v.impact === "critical" || v.impact === "serious" || landmarks.includes(v.id))
      .flatMap((v) => v.nodes.map((n) => [v.id, what(n.target.join(" "))]));
  });
  return found.filter(([rule, element]) => !ACCEPTED.some(([r, e]) => r === rule && e === element))
    .map(([rule, element]) => `${rule} ${element}`);
}

test("axe finds no critical or serious violation, and no landmark one, in the main states", async () => {
  const recording = { client_upload_id: "n", title: "Comité", started_at: "2026-12-26T10:00:00Z" };
  const states = [
    ["welcome", { answers: answers({ suite: SIGNED_OUT_SUITE }) }, async () => {}],
    ["home expanded", { storage: { compact: "false" } }, async () => {}],
    ["home compact", { storage: { compact: "true" } }, async () => {}],
    ["palette with results", {}, async (ui) => {
      await ui.page.keyboard.press("Control+k");
      await ui.page.waitForSelector("#title-results [role=option]");
    }],
    ["palette empty", {}, async (ui) => {
      await ui.page.keyboard.press("Control+k");
      await ui.page.keyboard.type("zzz");
      await ui.page.waitForFunction(() => document.getElementById("title-results").textContent !== "");
    }],
    ["home search", {}, async (ui) => {
      await ui.page.fill("#query", "e");
    }],
    ["recorder idle", { answers: answers({ state: { ...STATE, uploads: FAILED } }) }, async (ui) => {
      await ui.page.click("#record-link");
    }],
    ["recording", { answers: answers({ state: { ...STATE, recording } }) }, async (ui) => {
      await ui.page.click("#record-link");
      await ui.emit("lorvek://recorder", {
        elapsed_ms: 754000,
        microphone: { level: 0.62, silent: false, signal_seen: true, unavailable: null },
        system: { level: 0, silent: true, signal_seen: false, unavailable: null },
      });
    }],
    ["signed out", { answers: answers({ state: { ...STATE, signed_in: false, account: null } }) }, async (ui) => {
      await ui.page.click("#record-link");
    }],
    ["settings", {}, async (ui) => {
      await ui.page.click("#profile");
      await ui.page.click("#settings-link");
    }],
    ["banner with an update", {
      storage: { compact: "false" },
      answers: answers({
        state: { ...STATE, update_phase: "ready", update_version: "1.1.0" },
        extra: { "suite_action:open": { ok: SUITE }, "suite_action:relogin": { err: { code: "local" } } },
      }),
    }, async (ui) => {
      // A product's session expires while it is shown: the banner asks for a new sign-in.
      await ui.page.click("#products [data-app='press']");
      await ui.emit("suite://state", { ...SUITE, relogin: "press", error: "login_required" });
      await ui.page.waitForSelector("#suite-banner:not([hidden])");
      await ui.page.waitForSelector("#sidebar-update:not([hidden])");
    }],
  ];
  const found = {};
  for (const [state, options, drive] of states) {
    const ui = await started(options);
    await drive(ui);
    found[state] = await axe(ui);
    await ui.screenshot(`measure-axe-${state.replaceAll(" ", "-")}`);
    await ui.assertClean();
    await ui.close();
  }
  assert.deepEqual(found, Object.fromEntries(states.map(([state]) => [state, []])));
});
