// The rail of products in the sidebar: its rows in family order with their badges, the product
// icons, and the first nine rows' names that become the Window menu's items.
//
//   rail(suite.apps, summaryHome)   // [{slug, family, count, dot, error, reconnect}, ...]
//   const r = createRail({products, tools, utilities, directory, t, open, send});
//   r.render(apps, home, expired);  // draws the rows, sends "rail" when the first nine changed
//   r.openShortcut("3");            // "suite://rail": opens the fourth row last sent

// The suite's ten products; the account service's own row is no product.
export const PRODUCTS = ["sign", "lorvek", "press", "watch", "events", "site", "contacts", "notes", "forms", "drive"];
// Products that the page treats by their role.
export const RECORDER = "lorvek";   // its page is the local page "record"
export const ACCOUNT = "account";   // the account service's own row: the browser, or the account view
const STORAGE = "drive";

// The families when the summary gives none; they also place a granted product that the
// summary's families do not list.
export const fallback = Object.freeze({
  content: Object.freeze(["sign", "lorvek", "press", "watch", "events", "site"]),
  utility: Object.freeze(["contacts", "notes", "forms", "drive"]),
});

const list = (v) => (Array.isArray(v) ? v : []);

// A content row's count: a headline value that is a number or a non-blank numeric text, finite
// and not zero, as trimmed text; else null.
function countOf(value) {
  if (typeof value === "number") return Number.isFinite(value) && value !== 0 ? String(value) : null;
  if (typeof value !== "string" || value.trim() === "") return null;
  const n = Number(value.trim());
  return Number.isFinite(n) && n !== 0 ? value.trim() : null;
}

// The rail's rows for the suite view's apps and the home summary (or none).
export function rail(apps, home) {
  const granted = [];
  for (const a of list(apps)) {
    if (a && a.granted === true && PRODUCTS.includes(a.slug) && !granted.includes(a.slug)) granted.push(a.slug);
  }
  const families = home && Array.isArray(home.families?.content) && Array.isArray(home.families?.utility)
    ? home.families : fallback;
  const left = [...granted];
  const take = (ids) => {
    const out = [];
    for (const id of ids) {
      const at = left.indexOf(id);
      if (at >= 0) out.push(id), left.splice(at, 1);
    }
    return out;
  };
  const content = take(families.content);
  const utility = take(families.utility);
  for (const id of left) (fallback.utility.includes(id) ? utility : content).push(id);

  const widgets = list(home?.widgets);
  const status = list(home?.status);
  const build = (slug, family) => {
    const widget = widgets.find((w) => w && w.product === slug);
    const state = status.find((s) => s && s.product === slug)?.state;
    return {
      slug,
      family,
      count: family === "content" ? countOf(widget?.headline?.value) : null,
      dot: family === "utility" && (state === "warning" || state === "error") ? state : null,
      error: widget?.headline?.tone === "error",
      reconnect: state === "reconnect" || widget?.state === "reconnect",
    };
  };
  return [...content.map((s) => build(s, "content")), ...utility.map((s) => build(s, "utility"))];
}

// The file-storage product's icon, drawn in the scheme of the others.
const STORAGE_ICON = "data:image/svg+xml," + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">' +
  '<rect width="48" height="48" rx="12" fill="#2E4A5C"/>' +
  '<rect x="12" y="11" width="24" height="3" fill="#fff"/>' +
  '<g fill="none" stroke="#fff" stroke-width="2.5">' +
  '<rect x="12" y="18.5" width="24" height="19"/>' +
  '<path d="M12 28H36M20 23.25H28M20 32.75H28"/></g></svg>');

// A product's icon: an image with an empty alternative text (a plain span for an unknown id, so
// that nothing is asked of the origin for it). Its class "glyph" is what each list sizes it by.
export function glyph(id) {
  let src = null;
  if (id === STORAGE) src = STORAGE_ICON;
  else if (id === ACCOUNT) src = "morvelin/favicons/morvelin/favicon.svg";
  else if (PRODUCTS.includes(id)) src = `morvelin/favicons/${id}/favicon.svg`;
  if (src === null) {
    const span = document.createElement("span");
    span.className = "glyph";
    span.setAttribute("aria-hidden", "true");
    return span;
  }
  const img = document.createElement("img");
  img.className = "glyph";
  img.src = src;
  img.alt = "";
  return img;
}

// A row button for any list: the icon first when it names a product, then the label.
export function row(label, run, id) {
  const b = document.createElement("button");
  b.type = "button";
  if (id) {
    b.dataset.app = id;
    b.append(glyph(id));
  }
  const text = document.createElement("span");
  text.textContent = label;
  b.append(text);
  if (run) b.addEventListener("click", () => run());
  return b;
}

// A rail row: opens its product; carries its identifier (data-app, data-page), its name
// (data-name, title), its sign-in state and its badge.
export function productRow(r, { t, open, expired = new Set() }) {
  const name = t(`name_${r.slug}`);
  const b = row(name, () => open(r.slug), r.slug);
  b.dataset.page = r.slug;
  b.dataset.name = name;
  b.title = name;
  const reconnect = r.reconnect || expired.has(r.slug);
  if (reconnect) b.classList.add("reconnect");
  b.setAttribute("aria-label", [name, r.count, reconnect ? t("railReconnect") : null].filter((x) => x).join(", "));
  if (r.count !== null || r.dot !== null) {
    const badge = document.createElement("span");
    badge.className = "rail-badge";
    badge.textContent = r.dot !== null ? "" : r.count;
    if (r.dot !== null) badge.classList.add("dot");
    if (r.dot === "error" || (r.dot === null && r.error)) badge.classList.add("error");
    b.append(badge);
  }
  return b;
}

// The rail in the sidebar. `send(names)` gives the Window menu the first nine rows' names (its
// failures are the caller's to ignore); `open(id)` opens a product.
export function createRail({ products, tools, utilities, directory, t, open, send }) {
  let shortcuts = [];

  function render(apps, home, expired = new Set()) {
    const rows = rail(apps, home);
    const focused = document.activeElement;
    const keep = focused instanceof HTMLElement && directory.contains(focused) ? focused.dataset.app : undefined;
    const make = (r) => productRow(r, { t, open, expired });
    products.replaceChildren(...rows.filter((r) => r.family === "content").map(make));
    const utility = rows.filter((r) => r.family === "utility");
    tools.replaceChildren(...utility.map(make));
    utilities.hidden = utility.length === 0;
    if (keep) directory.querySelector(`button[data-app="${CSS.escape(keep)}"]`)?.focus();
    const first = rows.slice(0, 9).map((r) => r.slug);
    if (first.join("\n") !== shortcuts.join("\n")) {
      shortcuts = first;
      send(first.map((id) => t(`name_${id}`)));
    }
    return rows;
  }

  // "suite://rail" with "0" to "8": the product at that index of the rows last sent, if any.
  function openShortcut(payload) {
    const text = String(payload ?? "");
    if (!/^[0-8]$/.test(text)) return;
    const id = shortcuts[Number(text)];
    if (id !== undefined) open(id);
  }

  return { render, openShortcut, shortcuts: () => [...shortcuts] };
}
