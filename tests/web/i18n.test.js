// The text module under Node: the choice of language, the fallbacks of t() and errorText(), and
// the page's keys, each with a text in both languages.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { WEB } from "./harness.js";

// A fresh copy of the module, loaded with this stored preference and these system languages.
let copies = 0;
async function load({ stored = null, languages = ["fr-FR"] } = {}) {
  const store = new Map(stored === null ? [] : [["language", stored]]);
  globalThis.localStorage = {
    getItem: (k) => (store.has(k) ? store.get(k) : null),
    setItem: (k, v) => store.set(k, String(v)),
  };
  Object.defineProperty(globalThis, "navigator", {
    value: { languages, language: languages[0] },
    configurable: true,
    writable: true,
  });
  const module = await import(`../../web/i18n.js?copy=${++copies}`);
  return { i18n: module, store };
}

test("the UI language and the five-language texts follow the preference, else the system", async () => {
  const cases = [
    // stored, system, lang, trayLocale, a rail text, a voice-only text
    { stored: null, system: "fr-CA", lang: "fr", tray: "fr-CA", rail: "Aucun résultat", voice: "Ouvrir les Réglages" },
    { stored: null, system: "it-IT", lang: "en", tray: "it-IT", rail: "Nessun risultato", voice: "Apri Impostazioni" },
    // A system language the menu bar has no texts in: the page's own language for both.
    { stored: null, system: "es", lang: "en", tray: "en", rail: "No results", voice: "Open Settings" },
    { stored: null, system: "c", lang: "en", tray: "en", rail: "No results", voice: "Open Settings" },
    { stored: "en", system: "de-DE", lang: "en", tray: "en", rail: "No results", voice: "Open Settings" },
    { stored: "fr", system: "en-US", lang: "fr", tray: "fr", rail: "Aucun résultat", voice: "Ouvrir les Réglages" },
    // A stored value that is not a UI language still names the tray's locale.
    { stored: "nl", system: "fr-FR", lang: "fr", tray: "nl", rail: "Geen resultaten", voice: "Open Systeeminstellingen" },
    { stored: "", system: "de-AT", lang: "en", tray: "de-AT", rail: "Keine Ergebnisse", voice: "Einstellungen öffnen" },
  ];
  for (const c of cases) {
    const { i18n } = await load({ stored: c.stored, languages: [c.system] });
    const label = JSON.stringify(c);
    assert.equal(i18n.lang, c.lang, label);
    assert.equal(i18n.trayLocale(), c.tray, label);
    assert.equal(i18n.t("railEmpty"), c.rail, label);
    assert.equal(i18n.t("voiceOnlySettings"), c.voice, label);
  }
  // No preferred languages: the language, else "fr".
  const { i18n } = await load({ languages: [] });
  assert.equal(i18n.lang, "fr");
});

test("t replaces placeholders and falls back to French, the products, then the key", async () => {
  const { i18n } = await load({ languages: ["en-GB"] });
  assert.equal(i18n.t("version"), "Version ");
  assert.equal(i18n.t("version", { version: "1.0.11" }), "Version 1.0.11");
  assert.equal(i18n.t("uploadProgress", { acked: 3, total: 0 }), "Uploading: 3 / 0 segments");
  assert.equal(i18n.t("name_lorvek"), "Lorvek");
  assert.equal(i18n.t("no_such_key"), "no_such_key");
  assert.equal(i18n.t("errors"), "errors");
  // The rail: only the first "{app}", and removed without a name; no other placeholder.
  assert.equal(i18n.t("railExpired", { app: "Vigie" }), "Vigie: session expired");
  assert.equal(i18n.t("railExpired"), ": session expired");
  assert.equal(i18n.t("railNothing"), "railNothing");
  assert.equal(i18n.t("voiceOnlyNothing"), "voiceOnlyNothing");

  // A key that only the French table holds is shown in French.
  const { fr, en } = i18n.tables;
  fr.only_in_french = "Seulement en français {x}";
  try {
    assert.equal(i18n.t("only_in_french", { x: 1 }), "Seulement en français 1");
  } finally {
    delete fr.only_in_french;
  }
  assert.ok(en);
});

test("errorText reads only the error table of the UI language", async () => {
  const { i18n } = await load({ languages: ["fr"] });
  assert.equal(i18n.errorText("network"), "Pas de connexion à Lorvek. Nouvel essai automatique.");
  assert.equal(i18n.errorText("no_such_code"), "Une erreur est survenue. Réessayez.");
  // A main-table key is not an error code.
  assert.equal(i18n.errorText("loading"), "Une erreur est survenue. Réessayez.");
  i18n.setLanguage("en");
  assert.equal(i18n.errorText("mobile_disabled"), "Uploads are temporarily unavailable. We'll retry automatically.");
  assert.equal(i18n.t("mobile_disabled"), "This application is disabled.");
});

test("setLanguage keeps French or English and stores it", async () => {
  const { i18n, store } = await load({ languages: ["de-DE"] });
  assert.equal(i18n.lang, "en");
  i18n.setLanguage("fr");
  assert.equal(i18n.lang, "fr");
  assert.equal(store.get("language"), "fr");
  assert.equal(i18n.t("loading"), "Chargement…");
  i18n.setLanguage("it");
  assert.equal(i18n.lang, "en");
  assert.equal(store.get("language"), "en");
  // The tray's locale is the stored language from now on: the five-language texts are English.
  assert.equal(i18n.t("railEmpty"), "No results");
});

test("both main tables hold the same keys in the same order and every error code", async () => {
  const { i18n } = await load();
  const { fr, en, railMessages, voiceOnlyMessages } = i18n.tables;
  const keys = (table) => Object.keys(table).filter((k) => k !== "errors");
  assert.deepEqual(keys(en), keys(fr));
  assert.equal(keys(fr).length, 139);
  assert.deepEqual(Object.keys(en.errors), Object.keys(fr.errors));
  assert.equal(Object.keys(fr.errors).length, 45);
  for (const table of [fr, en, fr.errors, en.errors])
    for (const [k, v] of Object.entries(table))
      if (k !== "errors") assert.ok(typeof v === "string" && v.trim() !== "", k);
  for (const tables of [railMessages, voiceOnlyMessages]) {
    assert.deepEqual(Object.keys(tables), ["fr", "en", "it", "de", "nl"]);
    for (const t of Object.values(tables)) assert.deepEqual(Object.keys(t), Object.keys(tables.en));
  }
});

test("every data-i18n key of the page has a text in both languages", async () => {
  const html = fs.readFileSync(path.join(WEB, "index.html"), "utf8");
  const keys = [...html.matchAll(/data-i18n="([^"]*)"/g)].map((m) => m[1]);
  assert.ok(keys.length > 40, `only ${keys.length} keys found`);
  for (const language of ["fr", "en"]) {
    const { i18n } = await load({ stored: language });
    const { fr, en, products, railMessages, voiceOnlyMessages } = i18n.tables;
    const main = language === "fr" ? fr : en;
    for (const key of keys) {
      const holder = key.startsWith("rail") ? railMessages[language]
                   : key.startsWith("voiceOnly") ? voiceOnlyMessages[language]
                   : Object.hasOwn(main, key) ? main : products;
      assert.ok(Object.hasOwn(holder, key) && typeof holder[key] === "string", `${language}: ${key}`);
      assert.notEqual(i18n.t(key), key, `${language}: ${key}`);
    }
  }
});

test("dates, times and relative times follow the UI language; folding drops accents", async () => {
  const { i18n } = await load({ languages: ["fr-FR"] });
  const date = new Date(2026, 11, 26, 9, 5);
  assert.equal(i18n.formatDate(date), "26 décembre 2026");
  assert.equal(i18n.formatTime(date), "09:05");
  assert.equal(i18n.formatRelative(new Date(date.getTime() - 5 * 60000), date), "il y a 5 minutes");
  assert.equal(i18n.formatRelative(new Date(date.getTime() + 86400000), date), "demain");
  i18n.setLanguage("en");
  assert.equal(i18n.formatDate(date), "December 26, 2026");
  assert.equal(i18n.formatRelative(new Date(date.getTime() - 2 * 3600000), date), "2 hours ago");
  assert.equal(i18n.fold("  Événement Ça "), "evenement ca");
});
