// The page of web/ in Chromium under the shell's policy, with the fake bridge: what it loads and
// in which order, its element tree as the scripts expect it at load, its texts, the sizes that the
// native side mirrors, its themes and its fonts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumForFile, until } from "./harness.js";

const chromium = chromiumForFile();

// A look at the page as a signed-out user first sees it: the welcome section instead of the
// loading message, as the start-up does once it knows.
async function showWelcome(page) {
  await page.evaluate(() => {
    document.getElementById("suite-message").hidden = true;
    document.getElementById("welcome").hidden = false;
  });
}

test("the page loads its head in order under the policy and calls nothing", async () => {
  const ui = await chromium.open({ script: false });
  const head = await ui.page.evaluate(() =>
    [...document.head.children].map((e) =>
      e.tagName === "META" ? (e.getAttribute("charset") ? `charset ${e.getAttribute("charset")}` : `${e.name} ${e.content}`)
      : e.tagName === "TITLE" ? `title ${e.textContent}`
      : e.tagName === "LINK" ? `${e.rel} ${e.getAttribute("href")}`
      : `${e.tagName.toLowerCase()} ${e.type} ${e.getAttribute("src")}`));
  assert.deepEqual(head, [
    "charset utf-8",
    "viewport width=device-width, initial-scale=1",
    "title Morvelin",
    "stylesheet morvelin/fonts.css",
    "stylesheet morvelin/tokens.css",
    "stylesheet morvelin/morvelin.css",
    "stylesheet morvelin/morvelin-cote.css",
    "stylesheet app.css",
    "stylesheet home.css",
    "script module app.js",
  ]);
  const page = await ui.page.evaluate(() => ({
    lang: document.documentElement.lang,
    theme: document.documentElement.dataset.theme,
    body: document.body.className,
    inline: document.querySelectorAll("style, script:not([src]), [style]").length,
    message: document.getElementById("suite-message").textContent,
  }));
  assert.deepEqual(page, { lang: "fr", theme: "system", body: "compact", inline: 0, message: "Chargement…" });
  assert.deepEqual(await ui.calls(), []);
  await ui.assertClean();
  await ui.close();
});

test("the trap catches a policy violation and a console error", async () => {
  const ui = await chromium.open();
  await ui.page.evaluate(() => {
    const s = document.createElement("style");
    s.textContent = "body { color: red }";
    document.head.append(s);
    console.error("boom");
  });
  // The violation's event and the console's message come after the script that caused them.
  await until(async () => {
    const seen = await ui.problems();
    return seen.some((p) => p.startsWith("CSP violation: style-src")) && seen.includes("console: boom");
  }, "the violation and the console error trapped");
  const problems = await ui.problems();
  assert.ok(problems.some((p) => p.startsWith("CSP violation: style-src")), problems.join("\n"));
  assert.ok(problems.includes("console: boom"), problems.join("\n"));
  await ui.close();
});

test("the fake bridge records invokes and listens and answers from its script", async () => {
  const ui = await chromium.open({ script: false, answers: { get_state: [{ ok: { n: 1 } }, { err: { code: "keychain" } }] } });
  const seen = await ui.page.evaluate(async () => {
    const out = [];
    const stop = await window.__SHELL__.listen("suite://state", (e) => out.push(e.payload));
    out.push(await window.__SHELL__.invoke("get_state"));
    out.push(await window.__SHELL__.invoke("get_state").catch((e) => e));
    out.push(await window.__SHELL__.invoke("sign_in", { x: 1 }).catch((e) => e));
    window.__fakeBridge.emit("suite://state", "event");
    stop();
    window.__fakeBridge.emit("suite://state", "after");
    return out;
  });
  assert.deepEqual(seen, [{ n: 1 }, { code: "keychain" }, "command not allowed: sign_in", "event"]);
  assert.deepEqual(await ui.calls(), [
    { kind: "listen", event: "suite://state" },
    { kind: "invoke", cmd: "get_state", args: {} },
    { kind: "invoke", cmd: "get_state", args: {} },
    { kind: "invoke", cmd: "sign_in", args: { x: 1 } },
    { kind: "unlisten", event: "suite://state" },
  ]);
  await ui.close();
});

test("the element tree holds every id, flag and attribute that the scripts use", async () => {
  const ui = await chromium.open({ script: false });
  const tree = await ui.page.evaluate(() => {
    const ids = [
      "titlebar", "title-search", "title-query", "title-results", "sidebar", "collapse", "live",
      "rail", "home-link", "directory", "products", "utilities", "tools", "recent", "items",
      "record-link", "sidebar-update", "sidebar-update-icon", "sidebar-update-text", "identity",
      "account-menu", "organizations", "settings-link", "account-link", "suite-logout", "profile",
      "initials", "person", "organization", "suite-banner", "banner-message", "banner-action",
      "banner-close", "content", "update", "update-text", "restart", "suite-message", "suite-retry",
      "welcome", "suite-login", "mandatory", "upgrade", "home", "home-title", "restricted", "query",
      "results", "home-panels", "unassigned", "missing-name", "missing-reason", "settings",
      "language", "version", "check", "microphone", "screen", "lorvek", "record-heading", "org",
      "account", "open-lorvek", "sign-out", "signed-out", "sign-in", "sign-in-cancel", "recorder",
      "voice-only", "voice-only-settings", "title", "consent", "consent-error", "record",
      "record-label", "duration", "meters-title", "mic-label", "mic-note", "mic-meter",
      "system-label", "system-note", "system-meter", "notice", "notice-text", "notice-action",
      "upload-line", "upload-done", "meeting-link", "upload-more", "failed", "failed-title",
      "failed-list",
    ];
    const missing = ids.filter((id) => !document.getElementById(id));
    const hidden = ids.filter((id) => document.getElementById(id)?.hidden);
    const drag = [...document.querySelectorAll("[data-shell-drag-region]")].map((e) => e.id || e.className || e.tagName);
    const attr = (id, name) => document.getElementById(id).getAttribute(name);
    return {
      missing,
      hidden,
      drag,
      pages: [...document.querySelectorAll("[data-page]")].map((e) => e.dataset.page),
      sources: [...document.querySelectorAll("[data-source]")].map((e) => e.dataset.source),
      palette: ["role", "aria-controls", "aria-expanded", "aria-keyshortcuts", "autocomplete", "spellcheck"].map((a) => attr("title-query", a)),
      query: ["role", "aria-controls", "maxlength", "autocomplete", "spellcheck"].map((a) => attr("query", a)),
      title: ["maxlength", "autocomplete", "spellcheck"].map((a) => attr("title", a)),
      profile: [attr("profile", "aria-controls"), attr("profile", "aria-expanded")],
      updateDisabled: document.getElementById("sidebar-update").disabled,
      meters: ["mic-meter", "system-meter"].map((id) => [attr(id, "role"), attr(id, "aria-valuemin"), attr(id, "aria-valuemax"), attr(id, "aria-labelledby")]),
      links: [attr("consent", "aria-describedby"), attr("record", "aria-describedby"), attr("duration", "aria-live")],
      kbd: document.querySelector("#title-search kbd").textContent,
      panels: document.getElementById("home-panels").className,
      languages: [...document.querySelectorAll("#language option")].map((o) => o.value),
    };
  });
  assert.deepEqual(tree.missing, []);
  assert.deepEqual(tree.hidden, [
    "title-results", "live", "directory", "utilities", "recent", "record-link", "sidebar-update",
    "identity", "account-menu", "account-link", "suite-banner", "update", "restart", "suite-retry",
    "welcome", "mandatory", "home", "results", "unassigned", "settings", "lorvek", "sign-out",
    "signed-out", "sign-in-cancel", "recorder", "voice-only", "voice-only-settings",
    "consent-error", "notice", "notice-action", "upload-done", "upload-more", "failed",
  ]);
  assert.deepEqual(tree.drag, ["titlebar", "brand", "STRONG"]);
  assert.deepEqual(tree.pages, ["home", "record"]);
  assert.deepEqual(tree.sources, ["microphone", "system"]);
  assert.deepEqual(tree.palette, ["combobox", "title-results", "false", "Meta+k", "off", "false"]);
  assert.deepEqual(tree.query, ["combobox", "results", "6000", "off", "false"]);
  assert.deepEqual(tree.title, ["300", "off", "true"]);
  assert.deepEqual(tree.profile, ["account-menu", "false"]);
  assert.equal(tree.updateDisabled, true);
  for (const [i, m] of tree.meters.entries())
    assert.deepEqual(m, ["meter", "0", "100", i === 0 ? "mic-label" : "system-label"]);
  assert.deepEqual(tree.links, ["consent-error", "duration", "off"]);
  assert.equal(tree.kbd, "⌘K");
  assert.equal(tree.panels, "hw");
  assert.deepEqual(tree.languages, ["fr", "en"]);
  await ui.close();
});

test("an English system gets English texts and lang en", async () => {
  // A signed-out start: the welcome section in place of the loading message.
  const ui = await chromium.open({
    locale: "en-US",
    answers: {
      suite_action: { ok: { profile: null, canLogout: false, apps: [], error: null } },
      set_tray_locale: { ok: null },
      get_state: { ok: { signed_in: false, update_phase: "idle", current_version: "1.0.11", uploads: [] } },
    },
  });
  await ui.page.waitForSelector("#welcome:not([hidden])");
  const texts = await ui.page.evaluate(() => ({
    lang: document.documentElement.lang,
    message: document.querySelector("#welcome p").textContent,
    login: document.getElementById("suite-login").textContent,
    utilities: document.querySelector("#utilities h2").textContent,
    consent: document.querySelector("#recorder .consent span").textContent,
  }));
  assert.deepEqual(texts, {
    lang: "en",
    message: "Open your organization’s applications and record meetings with Lorvek.",
    login: "Sign in with Morvelin",
    utilities: "Utilities",
    consent: "I have told the participants that the meeting is being recorded.",
  });
  await ui.assertClean();
  await ui.close();
});

// The sizes of the layout contract, at a window width.
async function measure(page) {
  return page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const body = document.body;
    const out = {};
    out.titlebar = box("titlebar").height;
    out.titleWidth = box("titlebar").width;
    out.search = box("title-search").width;
    out.compact = box("sidebar").width;
    out.sidebarTop = box("sidebar").top;
    body.classList.remove("compact");
    out.expanded = box("sidebar").width;
    document.getElementById("suite-banner").hidden = false;
    out.banner = box("suite-banner").height;
    out.bannerTop = box("suite-banner").top;
    out.bannerLeft = box("suite-banner").left;
    document.getElementById("suite-banner").hidden = true;
    const results = document.getElementById("title-results");
    results.hidden = false;
    results.textContent = "x";
    for (const a of results.getAnimations()) a.finish();  // it opens with a fade from 4 px higher
    out.resultsOffset = results.getBoundingClientRect().top - box("title-search").top;
    results.hidden = true;
    body.classList.add("compact");
    return out;
  });
}

test("the layout keeps the sizes that the native side mirrors at 900 and 1280 px", async () => {
  for (const width of [900, 1280]) {
    const ui = await chromium.open({ script: false, viewport: { width, height: width === 900 ? 600 : 800 } });
    const m = await measure(ui.page);
    assert.deepEqual(m, {
      titlebar: 38,
      titleWidth: width,
      search: width === 900 ? 360 : 512,
      compact: 64,
      sidebarTop: 38,
      expanded: 248,
      banner: 44,
      bannerTop: 38,
      bannerLeft: 248,
      resultsOffset: 40,
    }, `at ${width} px`);
    await ui.assertClean();
    await ui.close();
  }
});

test("a long name in the identity footer stays on one line, cut with an ellipsis", async () => {
  const ui = await chromium.open();
  const cut = await ui.page.evaluate(() => {
    document.body.classList.remove("compact");
    document.getElementById("identity").hidden = false;
    const person = document.getElementById("person");
    person.textContent = "Marie-Hélène de La Tour d’Auvergne-Lauraguais".repeat(2);
    document.getElementById("organization").textContent = "Association des amis du patrimoine";
    const style = getComputedStyle(person);
    return {
      overflowing: person.scrollWidth > person.clientWidth,
      lines: Math.round(person.getBoundingClientRect().height / parseFloat(style.lineHeight)),
      ellipsis: style.textOverflow,
    };
  });
  assert.deepEqual(cut, { overflowing: true, lines: 1, ellipsis: "ellipsis" });
  await ui.close();
});

test("the themes, print and reduced motion set the tokens", async () => {
  const token = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
  const light = await chromium.open();
  assert.equal(await token(light.page, "--ground"), "#ffffff");
  assert.equal(await token(light.page, "--motion-fast"), "140ms");
  assert.equal(await token(light.page, "--app"), await token(light.page, "--action"));
  await light.close();

  const dark = await chromium.open({ colorScheme: "dark", reducedMotion: "reduce" });
  const names = ["--ground", "--surface", "--ink", "--action", "--danger-soft", "--focus"];
  const values = [];
  for (const n of names) values.push(await token(dark.page, n));
  assert.deepEqual(values, ["#090e18", "#111722", "#f0f4f9", "#c6d8f9", "#421b1b", "#c6d8f9"]);
  assert.deepEqual([await token(dark.page, "--motion-fast"), await token(dark.page, "--motion-slow")], ["0ms", "0ms"]);
  const bodyBg = await dark.page.evaluate(() => getComputedStyle(document.querySelector(".workspace")).backgroundColor);
  assert.equal(bodyBg, "rgb(9, 14, 24)");
  // A product's colours through data-app.
  const lorvek = await dark.page.evaluate(() => {
    const e = document.createElement("div");
    e.dataset.app = "lorvek";
    document.body.append(e);
    return getComputedStyle(e).getPropertyValue("--app-tile").trim();
  });
  assert.equal(lorvek, "#7d58d6");
  // Reduced motion: no transition runs, the recording icon does not pulse.
  const motion = await dark.page.evaluate(() => {
    const button = document.getElementById("suite-login");
    document.getElementById("lorvek").hidden = false;
    document.getElementById("recorder").hidden = false;
    const record = document.getElementById("record");
    record.classList.add("is-recording");
    return [getComputedStyle(button).transitionDuration.split(",").map((d) => d.trim()),
            getComputedStyle(record.querySelector(".record__icon")).animationName];
  });
  assert.ok(motion[0].every((d) => d === "0s"), motion[0].join());
  assert.equal(motion[1], "none");
  await dark.page.emulateMedia({ media: "print" });
  assert.equal(await token(dark.page, "--ground"), "#ffffff");
  await dark.assertClean();
  await dark.close();
});

test("the title bar and the sidebar let the window show through unless transparency is reduced", async () => {
  const ui = await chromium.open();
  const fills = () => ui.page.evaluate(() => ["titlebar", "sidebar"].map((id) =>
    getComputedStyle(document.getElementById(id)).backgroundColor));
  const see = await fills();
  for (const fill of see) assert.match(fill, /^color\(srgb 0\.95\d* 0\.96\d* 0\.98\d* \/ 0\.65\)$|^rgba\(244, 247, 251, 0\.65\)$/, fill);
  assert.equal(await ui.page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)");
  const cdp = await ui.context.newCDPSession(ui.page);
  await cdp.send("Emulation.setEmulatedMedia", {
    features: [{ name: "prefers-reduced-transparency", value: "reduce" }],
  });
  assert.deepEqual(await fills(), ["rgb(244, 247, 251)", "rgb(244, 247, 251)"]);
  await ui.close();
});

test("every web font face of the kit loads", async () => {
  const ui = await chromium.open();
  const faces = await ui.page.evaluate(async () => {
    const out = [];
    for (const face of document.fonts) {
      if (face.family.includes("Fallback")) continue;
      await face.load().catch(() => {});
      out.push(`${face.family.replaceAll('"', "")} ${face.style} ${face.weight} ${face.status}`);
    }
    return out.sort();
  });
  assert.equal(faces.length, 10, faces.join("\n"));
  for (const f of faces) assert.match(f, / loaded$/);
  await ui.assertClean();
  await ui.close();
});

test("the welcome in light and dark, expanded and compact: sidebar width, centred section, theme colours", async () => {
  const colours = { light: ["rgb(255, 255, 255)", "rgb(17, 34, 66)"], dark: ["rgb(9, 14, 24)", "rgb(240, 244, 249)"] };
  for (const colorScheme of ["light", "dark"]) {
    const ui = await chromium.open({ colorScheme });
    await showWelcome(ui.page);
    for (const compact of [true, false]) {
      await ui.page.evaluate((c) => document.body.classList.toggle("compact", c), compact);
      const seen = await ui.page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const content = box("content");
        const welcome = box("welcome");
        const login = box("suite-login");
        return {
          sidebar: box("sidebar").width,
          centred: Math.abs((welcome.left - content.left) - (content.right - welcome.right)) <= 1,
          login: login.left >= welcome.left && login.right <= welcome.right && login.bottom <= window.innerHeight,
          colours: [getComputedStyle(document.querySelector(".workspace")).backgroundColor,
                    getComputedStyle(document.querySelector("#welcome h1")).color],
        };
      });
      assert.deepEqual(seen, { sidebar: compact ? 64 : 248, centred: true, login: true, colours: colours[colorScheme] },
        `${colorScheme} ${compact ? "compact" : "expanded"}`);
      await ui.screenshot(`chromium-${colorScheme}-${compact ? "compact" : "expanded"}`);
    }
    await ui.assertClean();
    await ui.close();
  }
});

