// The web UI in Debian's Chromium, driven by playwright-core: the files of web/ (and the fonts,
// under the names that the build gives them) served under one https origin with the shell's
// content security policy, a fake bridge in place of the shell's `window.__SHELL__`, and a trap
// that collects every CSP violation, console error, page error and failed request.
//
//   const browser = await launch();
//   const ui = await openPage(browser, { answers: { get_state: { ok: state } } });
//   await ui.page.click("#collapse");
//   assert.deepEqual(await ui.calls(), [...]);      // every invoke and listen, in order
//   await ui.emit("suite://state", view);            // an event from the native side
//   await ui.release("open");                        // the answers given {hold: "open"} come now
//   await until(async () => (await ui.calls()).length > 3, "a fourth call");
//   await ui.settled();                              // every command sent so far answered
//   await ui.assertClean();                          // no violation, no error
//   await ui.screenshot("home-light");               // build/artifacts/web/home-light.png
//   await ui.close();
//
// Answers: for each command, {ok: value} or {err: value}, or an array of them used in turn (the
// last one repeats); a key "suite_action:load" answers that action alone. {delay: ms} holds the
// answer that long; {hold: "name"} holds it until the test calls `ui.release("name")` (an answer
// held under a name already released comes at once). A command without an answer is refused as
// the shell refuses an unknown command, with a text.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { before, after } from "node:test";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "..", "..");
export const WEB = path.join(ROOT, "web");
export const ORIGIN = "https://morvelin.test";
// Where the pages' screenshots are kept, to be looked at.
export const ARTIFACTS = path.join(ROOT, "build", "artifacts", "web");

// The policy that the shell serves the local pages with (src/config/config.cpp).
export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; " +
  "img-src 'self' data:; connect-src ipc:; object-src 'none'; base-uri 'none'; " +
  "form-action 'none'; frame-ancestors 'none'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

// The fonts as the build stores them: "/morvelin/fonts/<name>" -> the package's file.
export function fontFiles() {
  const out = new Map();
  const list = fs.readFileSync(path.join(ROOT, "tools", "web_fonts.txt"), "utf8");
  for (const line of list.split("\n")) {
    if (!line || line.startsWith("#") || !line.includes("|")) continue;
    const [name, from] = line.split("|");
    out.set(`/morvelin/fonts/${name}`, path.join(ROOT, "node_modules", from));
  }
  return out;
}

// The file served for a path of the origin, or null.
function fileFor(urlPath, fonts) {
  const p = decodeURIComponent(urlPath === "/" ? "/index.html" : urlPath);
  if (fonts.has(p)) return fonts.get(p);
  const file = path.join(WEB, p);
  if (!file.startsWith(WEB + path.sep)) return null;
  return fs.existsSync(file) && fs.statSync(file).isFile() ? file : null;
}

// One Chromium for a whole test file, launched before its first test and closed after its last:
// `open(options)` is openPage on it.
//
//   const chromium = chromiumForFile();
//   const ui = await chromium.open({ answers });
export function chromiumForFile() {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  return { open: (options) => openPage(browser, options) };
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"],
  });
}

// The fake bridge, run in the page before its own scripts.
function fakeBridge(answers) {
  const calls = [];
  const violations = [];
  const listeners = new Map(); // event -> [handler]
  const used = new Map();
  const held = new Map(); // name -> [resume], the answers held until released
  const released = new Set();
  let unanswered = 0; // invokes whose answer has not been given yet
  document.addEventListener("securitypolicyviolation", (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI || "inline"}`);
  });
  function answer(cmd, args) {
    const byAction = args && typeof args.action === "string" ? answers[`${cmd}:${args.action}`] : undefined;
    const key = byAction !== undefined ? `${cmd}:${args.action}` : cmd;
    const a = answers[key];
    if (a === undefined) return { err: `command not allowed: ${cmd}` };
    if (!Array.isArray(a)) return a;
    const n = used.get(key) ?? 0;
    used.set(key, n + 1);
    return a[Math.min(n, a.length - 1)];
  }
  async function invoke(cmd, args) {
    calls.push({ kind: "invoke", cmd, args: args === undefined ? {} : args });
    unanswered += 1;
    try {
      const a = answer(cmd, args);
      if (a.delay) await new Promise((resolve) => setTimeout(resolve, a.delay));
      if (a.hold !== undefined && !released.has(a.hold)) {
        await new Promise((resolve) => held.set(a.hold, [...(held.get(a.hold) ?? []), resolve]));
      }
      await Promise.resolve();
      if (Object.hasOwn(a, "err")) throw a.err;
      return a.ok === undefined ? null : a.ok;
    } finally {
      unanswered -= 1;
    }
  }
  async function listen(event, handler) {
    calls.push({ kind: "listen", event });
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(handler);
    return () => {
      calls.push({ kind: "unlisten", event });
      listeners.set(event, (listeners.get(event) || []).filter((h) => h !== handler));
    };
  }
  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({ invoke, listen, startDragging: () => invoke("plugin:window|start_dragging", {}) }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__fakeBridge", {
    value: {
      calls,
      violations,
      get unanswered() {
        return unanswered;
      },
      emit(event, payload) {
        let id = 0;
        for (const h of listeners.get(event) || []) h({ event, id: ++id, payload });
      },
      release(name) {
        released.add(name);
        for (const resume of held.get(name) ?? []) resume();
        held.delete(name);
      },
    },
  });
}

// Waits until `check()` (a function of the test; it may be async) returns true, asking again every
// 10 ms for up to `timeout` ms, a bound that a machine at full load still meets; fails naming
// `what` otherwise.
export async function until(check, what = "the condition", timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`waited ${timeout} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// Opens the page `file` (default the UI's index.html) in a fresh context. Options: answers (see
// above), viewport ({width, height}), colorScheme, reducedMotion, locale, storage (local storage
// entries set before the page loads), script (false: app.js is served empty, for a look at the page
// as it is before any script ran), clock (true: the page's timers and clocks are Playwright's,
// moved with page.clock).
export async function openPage(browser, options = {}) {
  const fonts = fontFiles();
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1180, height: 760 },
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: options.reducedMotion ?? "no-preference",
    locale: options.locale ?? "fr-FR",
  });
  const problems = [];
  await context.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (options.script === false && url.pathname === "/app.js") {
      await route.fulfill({
        status: 200,
        headers: { "Content-Type": TYPES[".js"], "Content-Security-Policy": CSP },
        body: "",
      });
      return;
    }
    const file = fileFor(url.pathname, fonts);
    if (!file) {
      await route.fulfill({ status: 404, headers: { "Content-Security-Policy": CSP }, body: "not found" });
      return;
    }
    await route.fulfill({
      status: 200,
      headers: {
        "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": CSP,
      },
      body: fs.readFileSync(file),
    });
  });
  // Nothing leaves the origin: any other address is refused and counts as a problem.
  await context.route((url) => !url.href.startsWith(ORIGIN + "/"), async (route) => {
    problems.push(`request outside the origin: ${route.request().url()}`);
    await route.abort();
  });
  if (options.clock) await context.clock.install();
  await context.addInitScript(fakeBridge, options.answers ?? {});
  if (options.storage) {
    await context.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }
  const page = await context.newPage();
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  await page.goto(`${ORIGIN}/${options.file ?? "index.html"}`, { waitUntil: "load" });
  await page.evaluate(() => document.fonts.ready);

  return {
    page,
    context,
    calls: () => page.evaluate(() => structuredClone(window.__fakeBridge.calls)),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]),
    release: (name) => page.evaluate((n) => window.__fakeBridge.release(n), name),
    // Resolves once every command that the page has sent so far has had its answer. The page takes
    // an answer in the task that gives it (the fake bridge answers in microtasks, or from the
    // timer of a delay), so by then what the answers lead to is drawn, and a command that one of
    // them sends in turn is waited for as well. Call it once the command that is waited for has
    // been sent: a held answer keeps it waiting until released.
    settled: () => until(() => page.evaluate(() => window.__fakeBridge.unanswered === 0), "every command answered"),
    async problems() {
      const violations = await page.evaluate(() => [...window.__fakeBridge.violations]);
      return [...problems, ...violations.map((v) => `CSP violation: ${v}`)];
    },
    async assertClean() {
      assert.deepEqual(await this.problems(), []);
    },
    // Writes the page as it is now to ARTIFACTS/<name>.png; options are Playwright's.
    screenshot(name, options = {}) {
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      return page.screenshot({ ...options, path: path.join(ARTIFACTS, `${name}.png`) });
    },
    close: () => context.close(),
  };
}
