// The rail's rows under Node: family order with and without a summary, and the badges.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rail, fallback } from "../../web/rail.js";

const granted = (...ids) => ids.map((slug) => ({ slug, granted: true, quick: false }));
const slugs = (rows) => rows.map((r) => `${r.family[0]}:${r.slug}`);

test("without a summary the ten products take the fallback order, whatever the apps' order", () => {
  const all = [...fallback.content, ...fallback.utility];
  const shuffled = [...all].reverse();
  [shuffled[0], shuffled[4]] = [shuffled[4], shuffled[0]];
  const want = [...fallback.content.map((s) => `c:${s}`), ...fallback.utility.map((s) => `u:${s}`)];
  assert.equal(fallback.content.length, 6);
  assert.equal(fallback.utility.length, 4);
  assert.deepEqual(slugs(rail(granted(...shuffled), null)), want);
  assert.deepEqual(slugs(rail(granted(...shuffled), { families: { content: ["x"] } })), want,
    "families without both lists count as none");
});

test("summary families: a product in both is content, ungranted and unknown ones drop, the rest is placed by the fallback", () => {
  const apps = [
    ...granted("press", "drive", "sign", "notes", "events"),
    { slug: "watch", granted: false },
    ...granted("account", "nope", "sign"),
  ];
  const home = { families: { content: ["sign", "watch", "notes", "sign", 7], utility: ["notes", "press", "ghost"] } };
  // sign and notes in content; press in utility; drive (fallback utility) and events (fallback
  // content) were listed nowhere and go to the end of their family.
  assert.deepEqual(slugs(rail(apps, home)), ["c:sign", "c:notes", "c:events", "u:press", "u:drive"]);
  assert.deepEqual(rail(null, home), []);
});

test("badges: counts on content rows only, dots for warning and error, reconnect from status or widget", () => {
  const home = {
    families: { content: ["sign", "press", "watch", "lorvek", "site", "events"], utility: ["drive", "notes", "forms", "contacts"] },
    widgets: [
      { product: "sign", headline: { value: 12 } },
      { product: "sign", headline: { value: 99 } },      // only the first widget counts
      { product: "press", headline: { value: " 3 ", tone: "error" } },
      { product: "watch", headline: { value: 0 } },
      { product: "lorvek", headline: { value: "0" }, state: "reconnect" },
      { product: "site", headline: { value: "beaucoup" } },
      { product: "events", headline: { value: true } },
      { product: "drive", headline: { value: 5 } },      // no count on a utility row
      null,
    ],
    status: [
      { product: "drive", state: "warning" },
      { product: "notes", state: "error" },
      { product: "forms", state: "reconnect" },
      { product: "contacts", state: "ok" },
      { product: "sign", state: "warning" },              // no dot on a content row
    ],
  };
  const rows = rail(granted("sign", "press", "watch", "lorvek", "site", "events", "drive", "notes", "forms", "contacts"), home);
  const badge = (r) => [r.slug, r.count, r.dot, r.error, r.reconnect];
  assert.deepEqual(rows.map(badge), [
    ["sign", "12", null, false, false],
    ["press", "3", null, true, false],
    ["watch", null, null, false, false],
    ["lorvek", null, null, false, true],
    ["site", null, null, false, false],
    ["events", null, null, false, false],
    ["drive", null, "warning", false, false],
    ["notes", null, "error", false, false],
    ["forms", null, null, false, true],
    ["contacts", null, null, false, false],
  ]);
});
