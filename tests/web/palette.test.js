// The palette's matching and keys under Node, and the catalogue that it searches.
import { test } from "node:test";
import assert from "node:assert/strict";
import { palette, navigate, catalogue } from "../../web/palette.js";

const entries = [
  { label: "Prochain événement" },
  { label: "Créer un événement", app: "Carnet Agenda" },
  { label: "Paraphe" },
  { label: "Faire signer", app: "Paraphe" },
  { label: "Gazette", app: "Even" },
  { label: "Vitrine" },
];
const labels = (query) => palette(query, entries).map((e) => e.label);

test("matching folds accents and case, trims, keeps the catalogue order and has no scoring", () => {
  const cases = [
    ["  ÉVEN  ", ["Prochain événement", "Créer un événement", "Gazette"]],
    ["evenement", ["Prochain événement", "Créer un événement"]],
    ["PARAPHÉ", ["Paraphe", "Faire signer"]],       // a mark in the query folds as well
    ["e\u0301ve\u0300", ["Prochain événement", "Créer un événement", "Gazette"]], // decomposed input
    ["agenda", ["Créer un événement"]],             // the product name is searched, not shown
    ["vit", ["Vitrine"]],                           // the start of a word
    ["rine", ["Vitrine"]],                          // and inside one
    ["ment carnet", ["Créer un événement"]],        // across the label and the product name
    ["zzz", []],
    ["", []],
    ["   ", []],
    ["\u0301", []],                                 // a lone combining mark folds to nothing
  ];
  for (const [query, want] of cases) assert.deepEqual(labels(query), want, JSON.stringify(query));
  assert.deepEqual(palette("a", null), []);
  assert.deepEqual(palette("a", [null, { label: 3 }, { app: "a" }]).length, 1, "only the entry whose text holds it");
});

test("keys: Escape always clears, Enter runs, the arrows wrap, nothing on an empty list", () => {
  const cases = [
    ["Escape", 0, 0, { clear: true }],
    ["Escape", 2, 5, { clear: true }],
    ["Enter", 0, 0, null],
    ["ArrowDown", 0, 0, null],
    ["Enter", 2, 5, { run: 2 }],
    ["ArrowUp", 0, 5, { index: 4 }],
    ["ArrowUp", 3, 5, { index: 2 }],
    ["ArrowDown", 4, 5, { index: 0 }],
    ["ArrowDown", 1, 5, { index: 2 }],
    ["ArrowDown", 0, 1, { index: 0 }],
    ["Tab", 1, 5, null],
    ["a", 1, 5, null],
  ];
  for (const [key, index, length, want] of cases) {
    assert.deepEqual(navigate(key, index, length), want, `${key} at ${index} of ${length}`);
  }
});

test("the catalogue: granted products, then the six quick actions in their order, then the account", () => {
  const t = (k) => `<${k}>`;
  const opened = [];
  const view = {
    profile: { user: {} },
    apps: [
      { slug: "watch", granted: true, quick: true },
      { slug: "notes", granted: false, quick: true },
      { slug: "sign", granted: true, quick: true },
      { slug: "forms", granted: true, quick: false },
      { slug: "lorvek", granted: true, quick: true },
      { slug: "press", granted: true, quick: false },
      null,
      { granted: true },
    ],
  };
  const list = catalogue(view, t, (id, quick) => opened.push([id, quick]));
  assert.deepEqual(list.map((e) => [e.label, e.app ?? null]), [
    ["<name_watch>", null], ["<name_sign>", null], ["<name_forms>", null], ["<name_lorvek>", null], ["<name_press>", null],
    ["<quick_sign>", "<name_sign>"], ["<quick_lorvek>", "<name_lorvek>"], ["<quick_watch>", "<name_watch>"],
    ["<name_account>", null],
  ]);
  for (const e of list) e.run();
  assert.deepEqual(opened.slice(5), [["sign", true], ["record", false], ["watch", true], ["account", false]]);
  assert.deepEqual(catalogue({ apps: view.apps }, t, () => {}).map((e) => e.label).at(-1), "<quick_watch>",
    "no account entry without a profile");
  assert.deepEqual(catalogue(null, t, () => {}), []);
});
