// The desktop's default browser in the newcomer's end-to-end test (newcomer_e2e_test.cpp):
// Debian's Chromium, shown on the test's X display and driven by playwright-core, going through
// the sandbox's proxy and trusting the sandbox's authority alone, as scripts/run's browser does.
//
//   node tests/newcomer_browser.mjs --sandbox DIR --log FILE [--shot PREFIX] URL|PATH
//
// Given the address of a sign-in page (or the private page that forwards to one), it waits for
// the sandbox's sign-in form, keeps a screenshot of the screen as PREFIX-form.png, presses the
// form's button and follows the redirects until the application's loopback address answers,
// kept as PREFIX-done.png. Any other page is shown, kept as PREFIX-page.png, and closed. Each
// step is a line of the log; the last is "done URL" or "failed WHY".
import fs from "node:fs";
import crypto from "node:crypto";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return undefined;
  const [, value] = args.splice(at, 2);
  return value;
};
const sandbox = option("--sandbox");
const logFile = option("--log");
const shot = option("--shot");
const target = args[0];

const log = (line) => fs.appendFileSync(logFile, `${line}\n`);

// The authority as Chromium names a trusted key: the SHA-256 of its public key, in base64.
function spki(pemFile) {
  const der = new crypto.X509Certificate(fs.readFileSync(pemFile)).publicKey.export({ type: "spki", format: "der" });
  return crypto.createHash("sha256").update(der).digest("base64");
}

// A path or file address is the application's private forwarding page.
function address(text) {
  if (text.startsWith("/")) return pathToFileURL(text).href;
  return text;
}

// The screen once the page's latest frame has reached the window.
async function screen(page, name) {
  if (!shot) return;
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.waitForTimeout(300);
  execFileSync("import", ["-window", "root", `${shot}-${name}.png`]);
}

async function main() {
  const proxy = fs.readFileSync(`${sandbox}/proxy`, "utf8").trim();
  // A profile of its own that offers no translation of the pages it shows.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "newcomer-browser-"));
  fs.mkdirSync(path.join(profile, "Default"));
  fs.writeFileSync(path.join(profile, "Default", "Preferences"), JSON.stringify({ translate: { enabled: false } }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: false,
    viewport: null,
    // The proxy as a flag, not Playwright's option: that one also sends loopback through it,
    // and the application's loopback address is reached directly, as in any browser.
    args: [
      "--disable-gpu",
      "--test-type",  // no bar about the flags that a driven browser runs with
      `--proxy-server=${proxy}`,
      `--ignore-certificate-errors-spki-list=${spki(`${sandbox}/ca.pem`)}`,
      "--window-position=120,60",
      "--window-size=900,640",
    ],
  });
  try {
    // A tab of its own, not the first one, whose address bar would keep the focus.
    const first = context.pages();
    const page = await context.newPage();
    for (const p of first) await p.close();
    log(`open ${target}`);
    await page.goto(address(target));
    if (page.url().startsWith("file:")) await page.waitForURL(/^https:/, { timeout: 30000 });
    const button = page.locator("form #approve");
    if ((await button.count()) === 0) {
      await page.waitForLoadState("load");
      await screen(page, "page");
      log(`done ${page.url()}`);
      return;
    }
    await button.waitFor({ state: "visible", timeout: 30000 });
    log(`form ${page.url()}`);
    await screen(page, "form");
    await Promise.all([page.waitForURL(/^http:\/\/127\.0\.0\.1:/, { timeout: 30000 }), button.click()]);
    await page.waitForLoadState("load");
    await screen(page, "done");
    log(`done ${page.url()}`);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const timer = setTimeout(() => {
  log("failed: no answer within 120 s");
  process.exit(1);
}, 120000);
main().then(
  () => {
    clearTimeout(timer);
  },
  (error) => {
    log(`failed ${String(error?.message ?? error).split("\n")[0]}`);
    process.exit(1);
  },
);
