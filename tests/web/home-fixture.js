// A summary of an organisation as the account service prepares it, with every kind of panel:
// suggestions, attention items, widgets of the three formats and their states, status pills; the
// suite views of that organisation with every product granted, and of a signed-out user.
export const ORG = "o1";

export function summaryHome() {
  return {
    families: { content: ["sign", "lorvek", "press", "watch", "events", "site"], utility: ["contacts", "notes", "forms", "drive"] },
    catalog: [
      { id: "relances", product: "sign", installed: true },
      { id: "reunions", product: "lorvek", installed: true },
      { id: "publications", product: "press", installed: true },
      { id: "alertes", product: "watch", installed: true },
      { id: "evenement", product: "events", installed: true },
      { id: "site", product: "site", installed: true },
      { id: "formulaires", product: "forms", installed: true },
    ],
    available: ["relances", "reunions", "publications", "alertes", "evenement", "site"],
    layout: [
      { id: "alertes", format: "longue" },
      { id: "publications", format: "tuile" },
      { id: "site", format: "tuile" },
      { id: "relances", format: "lignes" },
      { id: "evenement", format: "lignes" },
    ],
    widgets: [
      {
        id: "alertes", product: "watch", state: "ok", headline: { value: 4, tone: "warning" },
        items: [
          { title: "Arrêté municipal publié", subtitle: "Mairie de Lyon · urbanisme", at: "2026-12-21T08:15:00Z", figures: [{ label: "Score", value: "92" }] },
          { title: "Appel à projets culture 2027", subtitle: "Région · subventions", at: "2026-12-20T16:40:00Z" },
          { title: "Consultation publique ouverte", subtitle: "Métropole", at: "pas une date" },
          { title: "Une quatrième, jamais montrée" },
        ],
      },
      { id: "publications", product: "press", state: "ok", headline: { value: "3", label: "brouillons", detail: "dont 1 à relire", tone: "ok" }, items: [{ role: "organise" }] },
      { id: "site", product: "site", state: "ok", headline: { label: "Aucune page modifiée" }, items: [] },
      {
        id: "relances", product: "sign", state: "ok", headline: { value: 2, tone: "error" },
        items: [
          { title: "Convention de partenariat", subtitle: "En attente de 2 signataires", at: "2026-12-19T10:00:00Z" },
          { title: "Bail du local associatif", subtitle: "Relancé hier", at: "2026-12-18T14:30:00Z" },
        ],
      },
      { id: "evenement", product: "events", state: "unavailable" },
    ],
    suggestions: [
      { product: "press", label: "Préparer la lettre de janvier", action: { prompt: "Prépare la lettre d’information de janvier" } },
      { product: "site", label: "Mettre à jour la page d’accueil", href: "/new?q=Mets%20à%20jour%20l’accueil" },
      { product: "events", label: "Ouvrir l’agenda", href: "https://ailleurs.test/agenda" },
    ],
    status: [
      { group: "contacts", product: "contacts", label: "Carnet", state: "error", detail: "Synchronisation interrompue" },
      { group: "notes", product: "notes", label: "Calepin", state: "ok", detail: "À jour" },
      { group: "forms", product: "forms", label: "Sondeo", state: "warning", detail: "2 réponses à trier" },
      { group: "drive", product: "drive", label: "Coffre", state: "reconnect", detail: "18 Go sur 50 Go" },
      { group: "social", product: "press", label: "Réseaux", state: "ok", detail: "3 comptes reliés" },
    ],
    attention: [
      { app: "sign", appName: "Paraphe", category: "deadline", title: "Convention à signer avant vendredi", action: { label: "Préparer une relance", prompt: "Relance les signataires de la convention" } },
      { app: "watch", category: "blocker", title: "Alerte critique", label: "Lire l’alerte" },
    ],
  };
}

export const apps = ["sign", "lorvek", "press", "watch", "events", "site", "contacts", "notes", "forms", "drive"]
  .map((slug) => ({ slug, granted: true, quick: true }));

export const SUITE = {
  profile: { user: { name: "Ada Martin", email: "ada@parc.test" }, organizations: [{ id: ORG, name: "Les Amis du Parc", audience: "organization" }] },
  active: ORG, apps, update: false, canLogout: true, canOpenAccount: true, error: null, version: "1.0.11",
};

export const SIGNED_OUT_SUITE = { profile: null, apps: [], update: false, canLogout: false, canOpenAccount: false, error: null, version: "1.0.11" };
