// The home panels under the question field: a carousel of suggestions, the items that need the
// user's attention, the grid of widgets that the user may arrange, and the status pills of the
// utility products, all drawn from the organisation summary.
//
//   const home = createHome($("home-panels"), {t, openPage, compose, reload, save});
//   home.render(summary.home, lang, summary.attention);   // null empties the panels
//
// The summary comes from the native side and is read defensively: what is malformed (unknown
// widget ids or states, repeated ids, missing fields) is left out, never thrown over.
import { RECORDER } from "./rail.js";

export const FORMATS = ["tuile", "lignes", "longue"];
const STATES = ["ok", "empty", "unavailable", "not_activated", "reconnect"];
const RANKS = { blocker: 0, deadline: 1, validation: 2, result: 3 };

// The name under which the summary may give the calendars-and-contacts product.
const CONTACTS = "contacts";
const CONTACTS_ALIAS = "agenda";
const SITE_WIDGET = "site";

const list = (v) => (Array.isArray(v) ? v : []);
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const isId = (v) => typeof v === "string" && v !== "";
// A value shown as text: a non-blank text or a finite number, else null.
function text(v) {
  if (typeof v === "string") return v.trim() === "" ? null : v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  return null;
}

// True when the summary document has all eight lists that the panels read.
export function hasHome(home) {
  return isObject(home) && isObject(home.families) &&
    Array.isArray(home.families.content) && Array.isArray(home.families.utility) &&
    ["catalog", "layout", "available", "widgets", "suggestions", "status"].every((k) => Array.isArray(home[k]));
}

// The format of a newly added widget.
export function defaultFormat(id) {
  if (id === "alertes") return "longue";
  if (id === "publications" || id === SITE_WIDGET) return "tuile";
  return "lignes";
}

// What opens a product of the summary: the recorder's own page, the contacts product under its
// alias, else the product itself.
export function target(product) {
  if (product === RECORDER) return "record";
  if (product === CONTACTS_ALIAS) return CONTACTS;
  return product;
}

// The question of a suggestion or attention item: the first non-blank prompt or question of its
// action, then its own; else the "q" of an address whose path is "/new".
export function questionOf(item) {
  if (!isObject(item)) return null;
  const action = isObject(item.action) ? item.action : {};
  for (const v of [action.prompt, action.question, item.prompt, item.question]) {
    if (typeof v === "string" && v.trim() !== "") return v.trim();
  }
  if (typeof item.href === "string") {
    try {
      const url = new URL(item.href, "https://base.invalid/");
      if (url.pathname === "/new") {
        const q = (url.searchParams.get("q") ?? "").trim();
        if (q !== "") return q;
      }
    } catch {
      // Not an address: no question.
    }
  }
  return null;
}

// The panels' model of a valid summary (null otherwise), with `working` in place of the saved
// layout while the user edits it.
export function homeModel(home, working, attention) {
  if (!hasHome(home)) return null;
  const content = [...new Set(home.families.content.filter(isId))];
  const seen = new Set();
  const catalogue = [];
  for (const product of content) {
    for (const item of home.catalog) {
      if (isObject(item) && isId(item.id) && item.product === product && !seen.has(item.id)) {
        seen.add(item.id);
        catalogue.push(item);
      }
    }
  }
  const available = new Set(home.available.filter(isId));
  const installed = catalogue.filter((i) => i.installed === true && available.has(i.id));
  const installedIds = new Set(installed.map((i) => i.id));

  const inLayout = new Set();
  const layout = [];
  for (const e of list(Array.isArray(working) ? working : home.layout)) {
    if (isObject(e) && installedIds.has(e.id) && FORMATS.includes(e.format) && !inLayout.has(e.id)) {
      inLayout.add(e.id);
      layout.push({ id: e.id, format: e.format });
    }
  }

  const products = [...new Set(installed.map((i) => i.product))];
  const items = Array.isArray(home.attention) ? home.attention : list(attention);
  const notices = [];
  for (const product of products) {
    for (const a of items) {
      if (isObject(a) && (a.app !== undefined ? a.app : a.product) === product) notices.push({ ...a, product });
    }
  }
  const rank = (a) => (Object.hasOwn(RANKS, a.category) ? RANKS[a.category] : 4);
  notices.sort((a, b) => rank(a) - rank(b));

  const noticed = new Set(notices.map((n) => n.product));
  const suggestions = [];
  for (const product of products) {
    if (noticed.has(product)) continue;
    for (const s of home.suggestions) {
      if (isObject(s) && s.product === product && text(s.label) !== null) suggestions.push(s);
    }
  }

  const status = [];
  for (const group of new Set([...home.families.utility.filter(isId), "social"])) {
    for (const s of home.status) {
      if (isObject(s) && s.group === group && isId(s.product) && text(s.label) !== null) status.push(s);
    }
  }

  return {
    catalogue,
    installed,
    layout,
    products,
    notices,
    missing: installed.filter((i) => !inLayout.has(i.id)),
    absent: catalogue.filter((i) => !installedIds.has(i.id)),
    suggestions,
    status,
  };
}

// A new layout after one edit: "add" a missing widget, or "remove", a format, "up" or "down" on
// a widget of the layout; anything else changes nothing.
export function changeLayout(model, id, action) {
  const layout = model.layout.map((e) => ({ ...e }));
  const at = layout.findIndex((e) => e.id === id);
  if (action === "add") {
    if (at < 0 && model.missing.some((i) => i.id === id)) layout.push({ id, format: defaultFormat(id) });
  } else if (at >= 0) {
    if (action === "remove") layout.splice(at, 1);
    else if (FORMATS.includes(action)) layout[at].format = action;
    else if (action === "up" && at > 0) [layout[at - 1], layout[at]] = [layout[at], layout[at - 1]];
    else if (action === "down" && at < layout.length - 1) [layout[at], layout[at + 1]] = [layout[at + 1], layout[at]];
  }
  return layout;
}

// How many pills of `widths` fit a row of `width`: all of them, else as many as fit beside the
// more-pill of width `more`, each separated by `gap`.
export function visibleCount(width, widths, more, gap) {
  let count = widths.length;
  let total = widths.reduce((s, w) => s + w, 0) + gap * Math.max(0, count - 1);
  if (total <= width) return count;
  total += more + gap;
  while (count > 0 && total > width) {
    count -= 1;
    total -= widths[count] + gap;
  }
  return count;
}

// The summary answer of "summary" for the organisation `active`: {suite} for a suite view that
// the controller must take, {home, attention} for a drawable summary, else {} (dropped).
export function summaryAnswer(answer, active) {
  if (!isObject(answer)) return {};
  if (Object.hasOwn(answer, "profile")) return !answer.profile || answer.update ? { suite: answer } : {};
  if (!hasHome(answer.home) || answer.active !== active) return {};
  return { home: answer.home, attention: answer.attention };
}

// The value of "home_layout" for a layout.
export function layoutValue(layout) {
  return JSON.stringify({ layout: layout.map((e) => ({ id: e.id, format: e.format })) });
}

// The answer of "home_layout" for the organisation `active`: {suite} when it is a suite view to
// take first, and whether the layout was saved.
export function savedAnswer(answer, active) {
  if (!isObject(answer)) return { saved: false };
  const suite = Object.hasOwn(answer, "profile") && (!answer.profile || answer.update) ? answer : undefined;
  return { suite, saved: answer.saved === true && answer.active === active };
}

function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else if (k.startsWith("data-") || k.startsWith("aria-") || k === "role") e.setAttribute(k, v === true ? "" : v);
    else e[k] = v;
  }
  for (const c of children) if (c !== null && c !== undefined && c !== false) e.append(c);
  return e;
}

const button = (props, ...children) => el("button", { type: "button", ...props }, ...children);

// A date of a row in the UI language: day and short month, and the time as HH:MM.
function dateOf(at, lang) {
  if (typeof at !== "string" && typeof at !== "number") return null;
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return null;
  return {
    day: new Intl.DateTimeFormat(lang, { day: "numeric", month: "short" }).format(d),
    time: new Intl.DateTimeFormat(lang, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(d),
  };
}

// The panels for the element `root`. Callbacks: `t` (texts), `openPage(target)`, `compose(text)`,
// `reload()` (a new summary), `save(layout)` (a promise of true when saved). `timers` and
// `media` replace the page's own timers and reduced-motion query in tests.
export function createHome(root, { t, openPage, compose, reload, save, timers = globalThis, media } = {}) {
  let working = null;   // the layout being edited, or null
  let life = null;      // the current drawing's lifecycle
  let drawing = null;   // {home, lang, attention} of the current drawing
  let failed = false;   // the last save failed: the actions row starts with an alert

  const open = (product) => openPage(target(product));
  const nameOf = (product) => t(`name_${product}`);

  function end() {
    if (!life) return;
    life.alive = false;
    life.abort.abort();
    for (const stop of life.stops) stop();
    life = null;
  }

  function render(home, lang, attention) {
    // A new summary must not take the focus away from the control that holds it.
    const refocus = keepFocus(document.activeElement);
    end();
    root.replaceChildren();
    failed = false;
    if (home === null || home === undefined || !hasHome(home)) {
      working = null;
      drawing = null;
      return;
    }
    drawing = { home, lang, attention };
    draw(refocus);
  }

  // Where the focus is inside the panels, as a way to find the same control in a new drawing.
  function keepFocus(focused) {
    if (!(focused instanceof HTMLElement) || !root.contains(focused)) return undefined;
    const box = focused.closest("article[data-widget]");
    const control = focused.dataset.control;
    if (box && control) {
      const selector = `article[data-widget="${CSS.escape(box.dataset.widget)}"] [data-control="${CSS.escape(control)}"]`;
      return () => root.querySelector(selector)?.focus();
    }
    if (focused.closest(".hw-actions")) return ({ actions }) => actions.querySelector("button")?.focus();
    if (focused.closest(".hw-add")) return (ctx) => focusAdd(ctx);
    return undefined;
  }

  function draw(focus) {
    end();
    root.replaceChildren();
    const { home, lang, attention } = drawing;
    const model = homeModel(home, working, attention);
    if (!model) {
      working = null;
      return;
    }
    life = { alive: true, abort: new AbortController(), stops: [] };
    const widgets = new Map();
    for (const w of home.widgets) if (isObject(w) && isId(w.id) && !widgets.has(w.id)) widgets.set(w.id, w);
    const ctx = { model, widgets, lang, life };

    if (model.suggestions.length > 0) root.append(suggestionLine(model.suggestions, life));
    if (model.notices.length > 0) root.append(attentionSection(model.notices));
    const grid = el("div", { class: "hw-grid" });
    root.append(el("section", { "aria-labelledby": "hw-apps" },
      el("h2", { id: "hw-apps", class: "mvl-cote", text: t("home_apps") }), grid));
    if (model.status.length > 0) root.append(utilities(model.status, life));
    const add = el("div", { class: "hw-add", tabIndex: -1, hidden: working === null });
    const actions = el("div", { class: "hw-actions" });
    root.append(add, actions);
    Object.assign(ctx, { grid, add, actions });
    drawGrid(ctx);
    drawActions(ctx);
    if (focus) focus(ctx);
  }

  // The label of a widget: its own title, else its text.
  function labelOf(id, widgets) {
    return text(widgets.get(id)?.title) ?? t(`home_widget_${id}`);
  }

  // --- Suggestions -----------------------------------------------------------------------------

  function suggestionLine(suggestions, life) {
    const line = el("div", { class: "hw-suggestions" });
    const slides = el("div", { class: "hw-slides" });
    const dots = el("div", { class: "hw-dots", "aria-hidden": "true" });
    const live = el("div", { class: "hw-live", "aria-live": "polite" });
    let current = 0;
    const buttons = suggestions.map((s) => {
      const product = text(s.product) ?? "";
      const b = button({ "data-app": product },
        el("span", { "aria-hidden": "true", text: "↗" }),
        el("em", { class: "mvl-cote", text: text(s.label) }),
        el("small", { text: product }));
      b.addEventListener("click", () => {
        const q = questionOf(s);
        if (q !== null) compose(q);
        else open(product);
      });
      return b;
    });
    const marks = suggestions.map(() => el("i"));
    slides.append(...buttons);
    function show(i, announce) {
      current = (i + buttons.length) % buttons.length;
      buttons.forEach((b, n) => {
        b.tabIndex = n === current ? 0 : -1;
        if (n === current) b.removeAttribute("aria-hidden");
        else b.setAttribute("aria-hidden", "true");
      });
      marks.forEach((m, n) => (n === current ? m.setAttribute("data-current", "true") : m.removeAttribute("data-current")));
      live.textContent = announce ? text(suggestions[current].label) : "";
    }
    show(0, false);
    if (buttons.length < 2) {
      line.append(slides);
      return line;
    }
    dots.append(...marks);
    const prev = button({ text: "‹", "aria-label": t("home_previous") });
    const next = button({ text: "›", "aria-label": t("home_following") });
    prev.addEventListener("click", () => show(current - 1, true));
    next.addEventListener("click", () => show(current + 1, true));
    line.append(prev, slides, next, dots, live);

    // Automatic advance, while motion is welcome and the line is neither hovered nor focused.
    const query = media ?? globalThis.matchMedia?.("(prefers-reduced-motion: reduce)");
    let hovered = false;
    let focused = false;
    let timer;
    const stop = () => {
      if (timer !== undefined) timers.clearInterval(timer);
      timer = undefined;
    };
    const arm = () => {
      stop();
      if (!life.alive || hovered || focused || query?.matches) return;
      timer = timers.setInterval(() => show(current + 1, false), 5000);
    };
    life.stops.push(stop);
    const signal = life.abort.signal;
    line.addEventListener("pointerenter", () => { hovered = true; arm(); }, { signal });
    line.addEventListener("pointerleave", () => { hovered = false; arm(); }, { signal });
    line.addEventListener("focusin", () => { focused = true; stop(); }, { signal });
    // Focus leaving re-arms once the event is over, when it did not move to another slide.
    let after;
    line.addEventListener("focusout", () => {
      timers.clearTimeout(after);
      after = timers.setTimeout(() => {
        after = undefined;
        focused = line.contains(document.activeElement);
        arm();
      }, 0);
    }, { signal });
    life.stops.push(() => timers.clearTimeout(after));
    query?.addEventListener?.("change", arm, { signal });
    arm();
    return line;
  }

  // --- Attention -------------------------------------------------------------------------------

  function attentionSection(notices) {
    const section = el("section", { class: "ah-attention", "aria-labelledby": "hw-attention" },
      el("h2", { id: "hw-attention", class: "mvl-cote", text: t("attention_title") }));
    for (const n of notices) {
      const name = text(n.appName) ?? nameOf(n.product);
      const actionText = typeof n.action === "string" ? text(n.action) : text(n.action?.label);
      const shown = actionText ?? text(n.label) ?? text(n.title) ?? name;
      const action = button({ class: "ah-attention__action", text: shown });
      action.addEventListener("click", () => {
        const q = questionOf(n) ?? actionText ?? text(n.label) ?? text(n.title);
        if (q !== null) compose(q);
        else open(n.product);
      });
      const openButton = button({ class: "ah-attention__open", text: t("attention_open"),
        "aria-label": `${t("attention_open")} · ${name}` });
      openButton.addEventListener("click", () => open(n.product));
      section.append(el("div", { class: "ah-attention__row", "data-app": n.product },
        el("span", { class: "ah-attention__app" }, el("i"), el("span", { text: name })), action, openButton));
    }
    return section;
  }

  // --- Utilities -------------------------------------------------------------------------------

  function pill(s) {
    const reconnect = s.state === "reconnect" || (s.state === "error" && (s.group === CONTACTS || s.group === CONTACTS_ALIAS));
    const b = button({ class: "hw-pill", "data-state": text(s.state) ?? undefined, "data-app": s.product },
      el("i"), el("b", { text: text(s.label) }),
      text(s.detail) !== null ? el("span", { text: text(s.detail) }) : null,
      reconnect ? el("strong", { text: t("home_reconnect") }) : null);
    b.addEventListener("click", () => open(s.product));
    return b;
  }

  function utilities(status, life) {
    const signal = life.abort.signal;
    const section = el("section", { class: "hw-utilities", "aria-labelledby": "hw-utilities" },
      el("h2", { id: "hw-utilities", class: "mvl-cote", text: t("home_utilities") }));
    const row = el("div", { class: "hw-status" });
    const measured = status.map(pill);
    const moreText = (n) => `+${n}`;
    const measureMore = button({ class: "hw-pill hw-more", text: moreText(status.length) });
    const ruler = el("div", { class: "hw-ruler", "aria-hidden": "true" }, el("div", {}, ...measured, measureMore));
    for (const b of ruler.querySelectorAll("button")) b.tabIndex = -1;
    const shown = status.map(pill);
    const more = button({ class: "hw-pill hw-more", "aria-expanded": "false" });
    let popup = null;
    section.append(row, ruler);

    function closePopup(refocus) {
      if (!popup) return;
      // The focus moves before the pop-up goes, so that it never falls to the document.
      if (refocus) more.focus();
      const gone = popup;
      popup = null;
      gone.remove();
      more.setAttribute("aria-expanded", "false");
    }
    more.addEventListener("click", () => {
      if (popup) return closePopup(false);
      popup = el("div", { class: "hw-popup", role: "group", "aria-label": t("home_more", { count: status.length - last }) }, ...status.map(pill));
      section.append(popup);
      more.setAttribute("aria-expanded", "true");
      popup.querySelector("button")?.focus();
    });
    section.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && popup) {
        e.stopPropagation();
        closePopup(true);
      }
    }, { signal });
    section.addEventListener("focusout", (e) => {
      if (!(e.relatedTarget instanceof Node && section.contains(e.relatedTarget))) closePopup(false);
    }, { signal });
    document.addEventListener("pointerdown", (e) => {
      if (popup && !popup.contains(e.target) && !more.contains(e.target)) closePopup(false);
    }, { signal });

    let last = -1;
    function fit() {
      if (!life.alive) return;
      const gap = parseFloat(getComputedStyle(row).columnGap) || 0;
      const widths = measured.map((b) => b.getBoundingClientRect().width);
      const count = visibleCount(row.clientWidth, widths, measureMore.getBoundingClientRect().width, gap);
      if (count === last) return;
      last = count;
      const hidden = status.length - count;
      row.replaceChildren(...shown.slice(0, count));
      if (hidden > 0) {
        more.textContent = moreText(hidden);
        more.setAttribute("aria-label", `${moreText(hidden)} · ${t("home_more", { count: hidden })}`);
        row.append(more);
      } else closePopup(false);
    }
    row.replaceChildren(...shown);
    if (typeof ResizeObserver === "function") {
      const observer = new ResizeObserver(() => fit());
      observer.observe(row);
      observer.observe(ruler.firstChild);
      life.stops.push(() => observer.disconnect());
    }
    return section;
  }

  // --- Widgets ---------------------------------------------------------------------------------

  function widgetBox(entry, i, ctx) {
    const { model, widgets, lang } = ctx;
    const item = model.installed.find((x) => x.id === entry.id);
    const label = labelOf(entry.id, widgets);
    const openLabel = `${t("attention_open")} · ${label}`;
    const article = el("article", { "data-widget": entry.id, "data-format": entry.format,
      "data-app": item.product, "aria-label": label });
    const header = el("header", {}, el("h3", { class: "mvl-cote", text: label }));
    article.append(header);
    const w = widgets.get(entry.id);
    const state = w && STATES.includes(w.state) ? w.state : null;
    const rows = w ? list(w.items).filter(isObject) : [];
    if (state !== null) {
      const headline = isObject(w.headline) ? w.headline : null;
      if (entry.format === "tuile" && headline && state === "ok") {
        const tone = ["warning", "ok", "error"].includes(headline.tone) ? headline.tone : undefined;
        const role = rows.length > 0 && isId(rows[0].role) ? t(`home_${rows[0].role}`) : null;
        const tile = button({ class: "hw-tile", "aria-label": openLabel, "data-tone": tone },
          text(headline.value) !== null ? el("strong", { text: text(headline.value) }) : null,
          text(headline.label) !== null ? el("b", { text: text(headline.label) }) : null,
          text(headline.detail) !== null ? el("span", { text: text(headline.detail) }) : null,
          role !== null ? el("span", { text: role }) : null,
          el("small", { text: item.product }));
        tile.addEventListener("click", () => open(item.product));
        article.append(tile);
      } else {
        const openButton = button({ text: t("attention_open"), "aria-label": openLabel });
        openButton.addEventListener("click", () => open(item.product));
        header.append(openButton);
        if (state === "ok") {
          const box = el("div", { class: "hw-rows" });
          rows.slice(0, 3).forEach((r, n) => box.append(widgetRow(r, n, entry.id, headline, item.product, lang)));
          article.append(box);
        } else {
          const line = el("div", { class: "hw-state" },
            el("span", { text: `${state === "unavailable" ? "◷ " : ""}${t(`home_${state}`)}` }));
          if (state === "unavailable") {
            const retry = button({ class: "hw-retry", text: t("home_retry"), "aria-label": `${t("home_retry")} · ${label}` });
            retry.addEventListener("click", () => reload());
            line.append(retry);
          }
          article.append(line);
        }
      }
    }
    if (working !== null) article.append(controls(entry, i, label, model.layout.length));
    return article;
  }

  function widgetRow(r, n, id, headline, product, lang) {
    const date = dateOf(r.at, lang);
    const margin = el("span", { class: "hw-date" });
    if (date) margin.append(el("strong", { text: date.day }), el("small", { text: date.time }));
    if (id === "evenement" && n === 0 && text(headline?.value) !== null) margin.append(el("b", { text: text(headline.value) }));
    const copy = el("span", { class: "hw-copy" });
    if (isId(r.role)) copy.append(el("small", { text: t(`home_${r.role}`) }));
    if (text(r.title) !== null) copy.append(el("b", { class: id === "evenement" ? "mvl-cote" : undefined, text: text(r.title) }));
    if (text(r.subtitle) !== null) copy.append(el("small", { text: text(r.subtitle) }));
    for (const f of list(r.figures)) {
      if (isObject(f) && text(f.label) !== null && text(f.value) !== null) {
        copy.append(el("span", { class: "hw-figure" }, `${text(f.label)} `, el("b", { text: text(f.value) })));
      }
    }
    const b = button({ class: "hw-row" }, margin, copy);
    b.addEventListener("click", () => open(product));
    return b;
  }

  function drawGrid(ctx) {
    ctx.grid.replaceChildren(...ctx.model.layout.map((e, i) => widgetBox(e, i, ctx)));
    drawAdd(ctx);
  }

  // --- Editing ---------------------------------------------------------------------------------

  function controls(entry, i, label, count) {
    const formats = el("div");
    for (const f of FORMATS) {
      const input = el("input", { type: "radio", name: entry.id, value: f, checked: entry.format === f, "data-control": f });
      input.addEventListener("change", () => change(entry.id, f, f));
      formats.append(el("label", {}, input, el("span", { text: t(`home_${f}`) })));
    }
    const moves = el("div");
    for (const [action, disabled] of [["up", i === 0], ["down", i === count - 1], ["remove", false]]) {
      const b = button({ text: t(`home_${action}`), "aria-label": `${t(`home_${action}`)} · ${label}`,
        disabled, "data-control": action });
      b.addEventListener("click", () => change(entry.id, action, action));
      moves.append(b);
    }
    return el("fieldset", { class: "hw-controls" }, el("legend", { text: t("home_format") }), formats, moves);
  }

  function drawAdd(ctx) {
    const { add, model, widgets } = ctx;
    add.hidden = working === null;
    add.replaceChildren(el("p", { text: t("home_add") }));
    for (const i of model.missing) {
      const b = button({ text: labelOf(i.id, widgets), "data-app": i.product, "data-add": i.id });
      b.addEventListener("click", () => change(i.id, "add", null));
      add.append(b);
    }
    for (const i of model.absent) {
      add.append(button({ text: `${labelOf(i.id, widgets)} · ${t("home_absent")}`, disabled: true,
        "aria-disabled": "true", "data-app": i.product }));
    }
  }

  function drawActions(ctx) {
    const { actions } = ctx;
    actions.replaceChildren();
    if (failed) actions.append(el("p", { role: "alert", text: t("home_failure") }));
    if (working === null) {
      const edit = button({ text: t("home_edit") });
      const addWidget = button({ text: t("home_add_widget") });
      edit.addEventListener("click", () => begin(focusGrid));
      addWidget.addEventListener("click", () => begin(focusAdd));
      actions.append(edit, addWidget);
    } else {
      const done = button({ text: t("home_done") });
      done.addEventListener("click", () => finish(ctx));
      actions.append(done);
    }
  }

  const focusAdd = ({ add }) => (add.querySelector("button:enabled") ?? add).focus();
  const focusGrid = (ctx) => {
    const first = ctx.grid.querySelector("input:checked");
    if (first) first.focus();
    else focusAdd(ctx);
  };

  function begin(focus) {
    if (!drawing) return;
    failed = false;
    working = homeModel(drawing.home, null, drawing.attention)?.layout ?? [];
    draw(focus);
  }

  function change(id, action, control) {
    if (working === null || !drawing) return;
    const model = homeModel(drawing.home, working, drawing.attention);
    working = changeLayout(model, id, action);
    draw((ctx) => {
      const box = ctx.grid.querySelector(`article[data-widget="${CSS.escape(id)}"]`);
      const same = control && box?.querySelector(`[data-control="${control}"]`);
      if (same && !same.disabled) return same.focus();
      const checked = box?.querySelector("input:checked");
      if (checked) return checked.focus();
      focusAdd(ctx);
    });
  }

  async function finish(ctx) {
    if (working === null) return;
    const mine = ctx.life;
    for (const c of root.querySelectorAll("button, input")) c.disabled = true;
    const layout = working.map((e) => ({ id: e.id, format: e.format }));
    let ok = false;
    try {
      ok = (await save(layout)) === true;
    } catch {
      ok = false;
    }
    if (!mine.alive) return; // a later drawing replaced this one
    working = null;
    const focusActions = ({ actions }) => actions.querySelector("button")?.focus();
    if (!ok) {
      failed = true;
      draw(focusActions);
      return;
    }
    // The saved layout stands until a new summary redraws the panels.
    drawing = { ...drawing, home: { ...drawing.home, layout } };
    draw(focusActions);
    reload();
  }

  return { render, editing: () => working !== null };
}
