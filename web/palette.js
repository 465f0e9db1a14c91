// The local search over the catalogue of products, quick actions and the account service, in the
// two places that show it: the title-bar palette and the results under the home question.
//
//   palette("even", entries)            // the entries whose label or product name holds "even"
//   navigate("ArrowDown", 2, 3)         // {index: 0}: the step that a key means in a list
//   renderOptions(input, list, matches, cursor, "title-option", t("railEmpty"))
//
// A catalogue entry is {label, app (a product name searched but not shown), run, id (a product
// identifier, for its icon)}.
import { row, ACCOUNT, RECORDER } from "./rail.js";

// A text made comparable: canonical decomposition, combining marks removed, lower case, trimmed.
export function normalize(text) {
  return String(text ?? "").normalize("NFD").replace(/\p{M}/gu, "").toLowerCase().trim();
}

// The entries whose label and product name contain the query, in catalogue order; none for a
// blank query. There is no scoring.
export function palette(query, entries) {
  const q = normalize(query);
  if (q === "" || !Array.isArray(entries)) return [];
  return entries.filter((e) => e && normalize(`${e.label ?? ""} ${e.app ?? ""}`).includes(q));
}

// The step that a key means in a list of `length` rows with row `index` highlighted: {clear},
// {run: index}, {index: next} or null.
export function navigate(key, index, length) {
  if (key === "Escape") return { clear: true };
  if (!(length > 0)) return null;
  if (key === "Enter") return { run: index };
  if (key === "ArrowUp") return { index: (index + length - 1) % length };
  if (key === "ArrowDown") return { index: (index + 1) % length };
  return null;
}

// The catalogue for a suite view: granted products, then the quick actions of the six products
// that have one, then the account service when a profile is present. `open(id, quick)` opens a
// product or runs its quick action ("record" is the recorder's page).
export const QUICK = ["sign", "lorvek", "press", "watch", "contacts", "events"];

export function catalogue(view, t, open) {
  const apps = Array.isArray(view?.apps) ? view.apps.filter((a) => a && typeof a.slug === "string" && a.slug !== "") : [];
  const entries = [];
  for (const a of apps) {
    if (a.granted === true && a.slug !== ACCOUNT) {
      entries.push({ label: t(`name_${a.slug}`), id: a.slug, run: () => open(a.slug, false) });
    }
  }
  for (const id of QUICK) {
    const a = apps.find((x) => x.slug === id);
    if (a && a.granted === true && a.quick === true) {
      // The recorder's quick action is its local page.
      const run = id === RECORDER ? () => open("record", false) : () => open(id, true);
      entries.push({ label: t(`quick_${id}`), app: t(`name_${id}`), id, run });
    }
  }
  if (view?.profile) entries.push({ label: t(`name_${ACCOUNT}`), id: ACCOUNT, run: () => open(ACCOUNT, false) });
  return entries;
}

// Rebuilds a list's rows for `matches` with row `cursor` highlighted: the icon, the row's number
// (01, 02 ...) and the label. Without matches, a shown list holds the empty text, in a row of its
// own that cannot be chosen.
export function renderOptions(input, list, matches, cursor, prefix, empty) {
  const rows = matches.map((entry, i) => {
    const b = row(entry.label, entry.run, entry.id);
    b.id = `${prefix}-${i}`;
    b.tabIndex = -1;
    b.setAttribute("role", "option");
    b.setAttribute("aria-selected", i === cursor ? "true" : "false");
    const n = document.createElement("small");
    n.className = "option-number";
    n.textContent = String(i + 1).padStart(2, "0");
    b.lastElementChild.before(n);
    return b;
  });
  list.replaceChildren(...rows);
  if (rows.length > 0) {
    const current = rows[Math.min(Math.max(cursor, 0), rows.length - 1)];
    input.setAttribute("aria-activedescendant", current.id);
    current.scrollIntoView?.({ block: "nearest" });
  } else {
    input.removeAttribute("aria-activedescendant");
    if (!list.hidden && empty) {
      const note = document.createElement("div");
      note.className = "option-empty";
      note.setAttribute("role", "option");
      note.setAttribute("aria-disabled", "true");
      note.setAttribute("aria-selected", "false");
      note.textContent = empty;
      list.replaceChildren(note);
    }
  }
}

// The title-bar palette: its field, its list and its area. `entries()` gives what it may show
// (the catalogue, or none without an account); `report(open)` tells the native side; `before()`
// runs first on opening (closing the identity menu).
export function createTitlePalette({ input, list, area, entries, report, before = () => {}, empty }) {
  let matches = [];
  let cursor = 0;
  // The list scrolls, which would make it a stop of its own for Tab; it closes as the field
  // loses the focus, so Tab goes on to the next control instead.
  list.tabIndex = -1;

  function show(index) {
    cursor = index;
    renderOptions(input, list, matches, cursor, "title-option", empty());
  }

  function search(index = 0) {
    const all = entries() ?? [];
    matches = input.value.trim() === "" ? [...all] : palette(input.value, all);
    cursor = index;
    input.removeAttribute("aria-activedescendant");
    renderOptions(input, list, matches, cursor, "title-option", empty());
  }

  function open() {
    before();
    if (list.hidden) {
      list.hidden = false;
      input.setAttribute("aria-expanded", "true");
      report(true);
      search();
    }
    if (document.activeElement !== input) input.focus();
  }

  function close() {
    if (list.hidden) return;
    list.hidden = true;
    input.setAttribute("aria-expanded", "false");
    input.removeAttribute("aria-activedescendant");
    input.value = "";
    input.blur();
    report(false);
  }

  input.addEventListener("focus", open);
  input.addEventListener("blur", close);
  input.addEventListener("input", () => search());
  input.addEventListener("keydown", (e) => {
    if (e.isComposing) return;
    const step = navigate(e.key, cursor, matches.length);
    if (!step) return;
    e.preventDefault();
    if (step.clear) close();
    else if (step.run !== undefined) matches[step.run]?.run();
    else show(step.index);
  });
  // A press in the area but outside the field keeps the focus in the field.
  area.addEventListener("mousedown", (e) => {
    if (e.target !== input) e.preventDefault();
  });
  window.addEventListener("blur", close);

  return { open, close, search, isOpen: () => !list.hidden };
}

// The results under the home question field. `ask(text)` takes Enter on a non-blank text while
// no result shows (the assistant question); `panels` are hidden while results show.
export function createHomeSearch({ input, list, panels, entries, ask }) {
  let matches = [];
  let cursor = 0;

  function show(index) {
    cursor = index;
    renderOptions(input, list, matches, cursor, "option", "");
  }

  function search(index = 0) {
    matches = palette(input.value, entries() ?? []);
    const open = matches.length > 0;
    list.hidden = !open;
    input.setAttribute("aria-expanded", open ? "true" : "false");
    input.removeAttribute("aria-activedescendant");
    panels.hidden = open;
    show(index);
  }

  input.addEventListener("input", () => search());
  input.addEventListener("keydown", (e) => {
    if (e.isComposing) return;
    if (e.key === "Enter" && list.hidden && input.value.trim() !== "") {
      e.preventDefault();
      ask(input.value);
      return;
    }
    const step = navigate(e.key, cursor, matches.length);
    if (!step) return;
    e.preventDefault();
    if (step.clear) {
      input.value = "";
      search();
    } else if (step.run !== undefined) matches[step.run]?.run();
    else show(step.index);
  });

  return { search, isOpen: () => !list.hidden };
}
