// The home panels' model under Node: what a summary shows, layout changes, the pills that fit,
// questions of suggestions, the answers of the home requests, and malformed summaries.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  hasHome, homeModel, changeLayout, visibleCount, questionOf, defaultFormat, summaryAnswer, savedAnswer, layoutValue,
} from "../../web/home.js";

// A summary of three content products and two utility groups.
function summary(over = {}) {
  return {
    families: { content: ["watch", "sign", "site"], utility: ["drive"] },
    catalog: [
      { id: "publications", product: "press", installed: true },   // press is no content product here
      { id: "relances", product: "sign", installed: true },
      { id: "alertes", product: "watch", installed: true },
      { id: "site", product: "site", installed: true },
      { id: "reunions", product: "sign", installed: false },
      { id: "evenement", product: "site", installed: true },       // installed but not available
    ],
    available: ["alertes", "relances", "site", "publications"],
    layout: [{ id: "relances", format: "lignes" }, { id: "evenement", format: "tuile" }, { id: "alertes", format: "longue" }],
    widgets: [],
    suggestions: [
      { product: "watch", label: "Voir" },
      { product: "site", label: "Mettre à jour", prompt: "Mets à jour" },
      { product: "sign", label: "Signer" },
    ],
    status: [
      { group: "social", product: "press", label: "Réseaux", state: "ok" },
      { group: "drive", product: "drive", label: "Coffre", state: "warning" },
      { group: "other", product: "notes", label: "Hors groupe", state: "ok" },
    ],
    ...over,
  };
}

test("a summary is valid only with its eight lists", () => {
  assert.ok(hasHome(summary()));
  for (const k of ["catalog", "layout", "available", "widgets", "suggestions", "status"]) {
    assert.equal(hasHome(summary({ [k]: {} })), false, k);
  }
  assert.equal(hasHome(summary({ families: { content: [] } })), false);
  assert.equal(hasHome(null), false);
  assert.equal(homeModel(summary({ layout: null }), null, []), null);
});

test("the model: catalogue by content family, installed and available widgets, notices by rank, suggestions, status by group", () => {
  const attention = [
    { app: "sign", category: "result", title: "r" },
    { app: "sign", category: "validation", title: "v" },
    { product: "sign", category: "deadline", title: "d1" },
    { app: "watch", category: "blocker", title: "w" },
    { app: "sign", category: "blocker", title: "b" },
    { app: "sign", category: "deadline", title: "d2" },
    { app: "sign", title: "none" },
    { app: "press", category: "blocker", title: "not a content product" },
  ];
  const m = homeModel(summary(), null, attention);
  assert.deepEqual(m.catalogue.map((i) => i.id), ["alertes", "relances", "reunions", "site", "evenement"]);
  assert.deepEqual(m.installed.map((i) => i.id), ["alertes", "relances", "site"]);
  assert.deepEqual(m.layout, [{ id: "relances", format: "lignes" }, { id: "alertes", format: "longue" }]);
  assert.deepEqual(m.products, ["watch", "sign", "site"]);
  // Stable by rank: the two blockers keep the family order (watch before sign), the deadlines theirs.
  assert.deepEqual(m.notices.map((n) => `${n.product}:${n.title}`),
    ["watch:w", "sign:b", "sign:d1", "sign:d2", "sign:v", "sign:r", "sign:none"]);
  assert.deepEqual(m.missing.map((i) => i.id), ["site"]);
  assert.deepEqual(m.absent.map((i) => i.id), ["reunions", "evenement"]);
  assert.deepEqual(m.suggestions.map((s) => s.label), ["Mettre à jour"], "products with a notice show no suggestion");
  assert.deepEqual(m.status.map((s) => s.label), ["Coffre", "Réseaux"]);
  // The summary's own attention list wins over the answer's.
  assert.deepEqual(homeModel(summary({ attention: [] }), null, attention).notices, []);
  // A working layout replaces the saved one.
  assert.deepEqual(homeModel(summary(), [{ id: "site", format: "tuile" }], []).layout, [{ id: "site", format: "tuile" }]);
});

test("layout changes: add with its default format, remove, format, moves at the ends, unknown actions", () => {
  const m = homeModel(summary({
    catalog: ["alertes", "relances", "reunions", "publications", "site", "evenement"].map((id) => ({ id, product: "watch", installed: true })),
    available: ["alertes", "relances", "reunions", "publications", "site", "evenement"],
    layout: [{ id: "reunions", format: "lignes" }, { id: "site", format: "tuile" }],
  }), null, []);
  const ids = (l) => l.map((e) => `${e.id}/${e.format}`).join(" ");
  const cases = [
    ["relances", "add", "reunions/lignes site/tuile relances/lignes"],
    ["alertes", "add", "reunions/lignes site/tuile alertes/longue"],
    ["publications", "add", "reunions/lignes site/tuile publications/tuile"],
    ["site", "add", "reunions/lignes site/tuile"],          // already there
    ["ghost", "add", "reunions/lignes site/tuile"],         // not installed
    ["reunions", "remove", "site/tuile"],
    ["reunions", "longue", "reunions/longue site/tuile"],
    ["reunions", "up", "reunions/lignes site/tuile"],
    ["reunions", "down", "site/tuile reunions/lignes"],
    ["site", "up", "site/tuile reunions/lignes"],
    ["site", "down", "reunions/lignes site/tuile"],
    ["site", "sideways", "reunions/lignes site/tuile"],
    ["ghost", "remove", "reunions/lignes site/tuile"],
  ];
  for (const [id, action, want] of cases) assert.equal(ids(changeLayout(m, id, action)), want, `${action} ${id}`);
  assert.equal(ids(m.layout), "reunions/lignes site/tuile", "the model's layout is left alone");
  assert.deepEqual(["alertes", "publications", "site", "relances", "evenement"].map(defaultFormat),
    ["longue", "tuile", "tuile", "lignes", "lignes"]);
});

test("pills that fit a row, with the more-pill when some are hidden", () => {
  const five = [100, 100, 100, 100, 100];
  const cases = [[532, 5], [531, 4], [270, 2], [151, 0], [152, 1], [0, 0]];
  for (const [width, want] of cases) assert.equal(visibleCount(width, five, 44, 8), want, `width ${width}`);
  assert.equal(visibleCount(10, [], 44, 8), 0);
  assert.equal(visibleCount(100, [100], 44, 8), 1);
});

test("the question of a suggestion or attention item", () => {
  const cases = [
    [{ action: { prompt: "  a  ", question: "b" }, prompt: "c" }, "a"],
    [{ action: { prompt: " ", question: "b" }, prompt: "c" }, "b"],
    [{ action: "texte", prompt: "c", question: "d" }, "c"],
    [{ question: "d", href: "/new?q=e" }, "d"],
    [{ href: "/new?q=%20e%20" }, "e"],
    [{ href: "https://ailleurs.test/new?q=e&x=1" }, "e"],
    [{ href: "/new/?q=e" }, null],
    [{ href: "/autre?q=e" }, null],
    [{ href: "/new?q=" }, null],
    [{ href: "http://[::1" }, null],
    [{ prompt: 42 }, null],
    [null, null],
  ];
  for (const [item, want] of cases) assert.equal(questionOf(item), want, JSON.stringify(item));
});

test("answers of the home requests: a summary for the current organisation, a suite view, the rest dropped", () => {
  const home = summary();
  assert.deepEqual(summaryAnswer({ home, attention: [1], active: "o1" }, "o1"), { home, attention: [1] });
  assert.deepEqual(summaryAnswer({ home, active: "o2" }, "o1"), {});
  assert.deepEqual(summaryAnswer({ home: { ...home, status: null }, active: "o1" }, "o1"), {});
  const out = { profile: null, error: "installation_revoked" };
  assert.deepEqual(summaryAnswer(out, "o1"), { suite: out });
  const update = { profile: { user: {} }, update: true };
  assert.deepEqual(summaryAnswer(update, "o1"), { suite: update });
  assert.deepEqual(summaryAnswer({ profile: { user: {} } }, "o1"), {});
  assert.deepEqual(summaryAnswer("nonsense", "o1"), {});

  assert.deepEqual(savedAnswer({ saved: true, active: "o1" }, "o1"), { suite: undefined, saved: true });
  assert.deepEqual(savedAnswer({ saved: true, active: "o2" }, "o1").saved, false);
  assert.deepEqual(savedAnswer({ saved: "true", active: "o1" }, "o1").saved, false);
  assert.deepEqual(savedAnswer(out, "o1"), { suite: out, saved: false });
  assert.deepEqual(savedAnswer(undefined, "o1"), { saved: false });
  assert.equal(layoutValue([{ id: "a", format: "tuile", extra: 1 }]), '{"layout":[{"id":"a","format":"tuile"}]}');
});

test("a malformed summary gives the valid part: unknown ids and formats, repeats, missing fields, 10,000 items", () => {
  const many = Array.from({ length: 10000 }, (_, i) => i);
  const home = summary({
    families: { content: ["watch", "watch", null, "sign", "site"], utility: ["drive", 3] },
    catalog: [
      null, "alertes", { id: "alertes", product: "watch", installed: true },
      { id: "alertes", product: "sign", installed: true },            // a repeated id
      { product: "watch", installed: true }, { id: "", product: "watch", installed: true },
      { id: "relances", product: "sign", installed: true },
      ...many.map((i) => ({ id: `w${i}`, product: "site", installed: true })),
    ],
    available: ["alertes", "relances", null, ...many.map((i) => `w${i}`)],
    layout: [
      { id: "alertes", format: "longue" }, { id: "alertes", format: "tuile" },  // repeat: the first stays
      { id: "relances" }, { id: "relances", format: "enorme" },                // no valid format
      { id: "inconnu", format: "lignes" }, null, 7,
      ...many.map((i) => ({ id: `w${i}`, format: "tuile" })),
    ],
    suggestions: [null, { product: "watch" }, { product: "watch", label: "  " }, { product: "sign", label: "Ok" },
      ...many.map((i) => ({ product: "site", label: `s${i}` }))],
    status: [null, { group: "drive", label: "sans produit" }, { group: "drive", product: "drive" },
      { group: "drive", product: "drive", label: "Coffre" }],
  });
  const attention = [null, 4, { title: "orphan" }, ...many.map((i) => ({ app: "site", title: `a${i}` }))];
  const m = homeModel(home, null, attention);
  assert.equal(m.catalogue.filter((i) => i.id === "alertes").length, 1);
  assert.equal(m.catalogue.find((i) => i.id === "alertes").product, "watch");
  assert.deepEqual(m.layout.slice(0, 2), [{ id: "alertes", format: "longue" }, { id: "w0", format: "tuile" }]);
  assert.equal(m.layout.length, 10001);
  assert.deepEqual(m.missing.map((i) => i.id), ["relances"]);
  assert.deepEqual(m.products.slice(0, 3), ["watch", "sign", "site"]);
  assert.equal(m.notices.length, 10000);
  assert.deepEqual(m.suggestions.map((s) => s.label), ["Ok"], "site has notices, watch's suggestions lack labels");
  assert.deepEqual(m.status.map((s) => s.label), ["Coffre"]);
  // A working layout from an older drawing that names widgets no longer offered loses them.
  assert.deepEqual(homeModel(home, [{ id: "gone", format: "tuile" }, { id: "relances", format: "lignes" }], []).layout,
    [{ id: "relances", format: "lignes" }]);
});
