// The texts of the local web UI and the choice of its language.
//
// The UI speaks French or English (`lang`), chosen once at load from the stored preference
// "language" or else the system language; the rail, palette and voice-only texts follow the
// menu-bar menu's five languages instead (`trayLocale()`). Error codes of the native commands
// have their own table (`errorText`). The module writes nothing but the preference "language".

const fr = {
  // Home view.
  attention_title: "À traiter",
  attention_open: "Ouvrir",
  assistant_home_lead: "Que faut-il faire pour {org} ?",
  assistant_home_ask: "Demandez un résumé, préparez une lettre ou mettez à jour une page…",
  assistant_home_safety: "L’assistant propose, vous confirmez. Rien ne part sans votre clic.",
  home_widget_alertes: "Alertes",
  home_widget_relances: "Relances",
  home_widget_reunions: "Réunions",
  home_widget_evenement: "Prochain événement",
  home_widget_publications: "Publications",
  home_widget_site: "Site",
  home_apps: "Applications",
  home_utilities: "Utilitaires",
  home_previous: "Précédent",
  home_following: "Suivant",
  home_more: "{count} de plus",
  home_edit: "Modifier l’accueil",
  home_add_widget: "Ajouter un widget",
  home_add: "Ajouter",
  home_done: "Terminé",
  home_up: "Monter",
  home_down: "Descendre",
  home_remove: "Retirer",
  home_format: "Format",
  home_tuile: "Tuile",
  home_lignes: "Trois lignes",
  home_longue: "Longue",
  home_absent: "Ce widget n’est plus proposé.",
  home_empty: "Rien pour le moment.",
  home_unavailable: "Données momentanément indisponibles.",
  home_not_activated: "Application non activée pour votre organisation.",
  home_retry: "Réessayer",
  home_failure: "Impossible de mettre à jour les widgets. Réessayez.",
  home_organise: "Vous organisez",
  home_participe: "Vous participez",
  home_reconnect: "Reconnectez-vous pour voir ces données.",
  // Sidebar, palette and settings.
  home: "Accueil",
  recent: "Récents",
  settings: "Réglages",
  language: "Langue",
  french: "Français",
  english: "English",
  version: "Version {version}",
  permissions: "Autorisations",
  collapse: "Replier la colonne",
  expand: "Déplier la colonne",
  question: "Que voulez-vous faire ?",
  search: "Rechercher une application ou une action",
  palette: "Rechercher dans Morvelin",
  noResults: "Aucun résultat",
  organization: "Organisation",
  applications: "Applications",
  name_account: "Compte",
  appName: "Morvelin",
  signOut: "Se déconnecter",
  quick_sign: "Faire signer un document",
  quick_lorvek: "Enregistrer une réunion",
  quick_press: "Rédiger une publication",
  quick_watch: "Voir les alertes",
  quick_contacts: "Ajouter un contact",
  quick_events: "Créer un événement",
  role_sign: "Signatures",
  role_lorvek: "Réunions",
  role_press: "Publications",
  role_watch: "Surveillance",
  role_contacts: "Contacts",
  role_events: "Événements",
  role_notes: "Notes",
  role_forms: "Formulaires",
  role_account: "Profil et sécurité",
  // Suite pages and suite errors.
  suiteWelcome: "Retrouvez les applications de votre organisation et enregistrez vos réunions avec Lorvek.",
  suiteLogin: "Se connecter avec Morvelin",
  upgrade: "Rechercher la mise à jour",
  loading: "Chargement…",
  shell_update_required: "Mise à jour nécessaire",
  relogin_loop: "Connexion impossible à cette app, réessayez plus tard.",
  organization_required: "Réservé aux organisations",
  no_entitlement: "Accès non attribué par votre organisation",
  installation_revoked: "L’accès de cet appareil a été révoqué. Reconnectez-vous.",
  not_member: "Vous n’êtes plus membre de cette organisation.",
  no_local_access: "L’application a refusé l’accès à votre compte.",
  mobile_disabled: "Cette application est désactivée.",
  rate_limited: "Trop de demandes. Réessayez dans quelques instants.",
  app_unavailable: "Service momentanément indisponible.",
  login_failed: "La connexion a échoué. Réessayez.",
  mfa_required: "Une vérification en deux étapes est nécessaire.",
  suiteError: "L’opération a échoué. Réessayez.",
  // Recorder page.
  lorvekLogout: "Déconnecter Lorvek",
  openLorvek: "Ouvrir Lorvek",
  signedInAs: "Connecté à Lorvek",
  welcomeTitle: "Enregistrez vos réunions",
  welcomeText: "Connectez-vous à Lorvek pour enregistrer le son de l’ordinateur et votre micro. Les enregistrements sont envoyés au fil de l’eau.",
  signIn: "Se connecter à Lorvek",
  signingIn: "Connexion dans le navigateur…",
  signInHint: "La connexion s’ouvre dans votre navigateur.",
  cancelSignIn: "Annuler la connexion",
  titleLabel: "Titre de la réunion",
  titlePlaceholder: "Réunion du {date}",
  consent: "J'ai informé les participants que la réunion est enregistrée.",
  consentRequired: "Cochez la case pour confirmer que les participants sont informés.",
  record: "Enregistrer",
  stop: "Arrêter",
  starting: "Démarrage…",
  stopping: "Arrêt…",
  levels: "Niveaux sonores",
  micLabel: "Micro",
  systemLabel: "Son de l’ordinateur",
  micSilent: "Aucun son depuis 10 s",
  systemSilent: "Aucun son depuis 10 s",
  micDenied: "Micro non autorisé",
  deviceChanged: "Nouveau périphérique",
  openSettings: "Ouvrir les Réglages",
  reconnect: "Se reconnecter",
  retry: "Réessayer",
  interrupted: "L'enregistrement s'est arrêté (périphérique ou autorisation). La partie enregistrée est conservée et envoyée.",
  // Update notices.
  updateReadyTitle: "Morvelin {version} est prête.",
  restartNow: "Redémarrer",
  restartToInstall: "Redémarrer pour installer {version}",
  checkUpdates: "Rechercher les mises à jour",
  checking: "Recherche de mise à jour…",
  downloading: "Téléchargement de la mise à jour…",
  upToDate: "Morvelin est à jour (version {version}).",
  updateDeferred: "La mise à jour sera proposée après l'enregistrement.",
  updateFailed: "La recherche de mise à jour a échoué. Réessayez plus tard.",
  // Uploads and failed recordings.
  transmitted: "Réunion transmise",
  openMeeting: "Ouvrir la réunion",
  uploadProgress: "Envoi : {acked} / {total} segments",
  uploadRecording: "Envoi au fil de l'eau : {acked} / {total} segments",
  uploadRetrying: "Envoi : {acked} / {total} segments · reprise automatique",
  uploadFinalizing: "Envoi terminé, transmission de la réunion…",
  uploadWaiting: "Envoi en attente de connexion",
  uploadIdle: "Les enregistrements sont transmis à Lorvek au fil de l'eau.",
  uploadMore: "{count} autre(s) enregistrement(s) en attente d'envoi",
  failedTitle: "Enregistrements non transmis",
  failedBadge: "Non transmis",
  deleteRecording: "Supprimer",
  deleteConfirm: "Supprimer définitivement cet enregistrement (audio compris) de l'ordinateur ? Il n'a pas été transmis à Lorvek.",
  deleteConfirmAction: "Supprimer définitivement",
  deleteCancel: "Garder",
  errors: {
    not_signed_in: "Connectez-vous à Lorvek pour enregistrer.",
    consent_required: "Cochez la case pour confirmer que les participants sont informés.",
    already_recording: "Un enregistrement est déjà en cours.",
    not_recording: "Aucun enregistrement en cours.",
    recording_in_progress: "Arrêtez d'abord l'enregistrement.",
    screen_permission_denied: "Autorisez Morvelin dans Réglages système › Confidentialité et sécurité › Enregistrement de l'écran et de l'audio système, puis relancez l'app. Sans cette autorisation, le son de l'ordinateur ne peut pas être enregistré.",
    microphone_denied: "Le micro n'est pas autorisé : votre voix ne sera pas enregistrée. Autorisez Morvelin dans Réglages système › Confidentialité et sécurité › Micro.",
    capture_failed: "L'enregistrement n'a pas pu démarrer. Réessayez.",
    encoder_unavailable: "L'encodage audio n'est pas disponible sur cet ordinateur.",
    storage: "Impossible d'écrire l'enregistrement sur le disque.",
    sign_in_timeout: "La connexion n'a pas abouti à temps. Réessayez.",
    state_mismatch: "Réponse de connexion refusée par contrôle de sécurité. Recommencez la connexion.",
    sign_in_denied: "La connexion a été refusée par Lorvek.",
    exchange_rejected: "La connexion a expiré. Recommencez.",
    sign_in_in_progress: "Une connexion est déjà en cours dans le navigateur.",
    update_in_progress: "Mise à jour en cours, réessayez dans un instant.",
    sign_in_cancelled: "Connexion annulée.",
    app_unavailable: "Lorvek est momentanément indisponible. Nouvel essai automatique.",
    network: "Pas de connexion à Lorvek. Nouvel essai automatique.",
    rate_limited: "Lorvek demande de patienter. Nouvel essai automatique.",
    browser: "Impossible d'ouvrir le navigateur.",
    keychain: "Le trousseau du système est inaccessible.",
    invalid_path: "Lien invalide.",
    update_failed: "La mise à jour a échoué. Réessayez.",
    no_update: "Aucune mise à jour à installer.",
    unauthorized: "Votre connexion a expiré ou a été révoquée. Reconnectez-vous pour terminer l'envoi.",
    insufficient_scope: "Votre compte ne permet pas l’envoi d’enregistrements dans cette organisation.",
    invalid_token: "La connexion à Lorvek a expiré. Réessayez l’envoi.",
    portal_unavailable: "Reconnectez-vous à Morvelin pour reprendre l’envoi.",
    account_mismatch: "Reconnectez-vous au compte Morvelin utilisé pour cet enregistrement.",
    mobile_disabled: "Le service d’envoi est temporairement indisponible. Nouvel essai automatique.",
    shell_update_required: "Mettez Morvelin à jour pour reprendre l’envoi.",
    installation_revoked: "L’accès de cet appareil a été révoqué. Reconnectez-vous à Morvelin.",
    quota_reached: "Limite de votre organisation atteinte. Votre administrateur peut l'ajuster sur le web.",
    desktop_disabled: "L'enregistreur de bureau est indisponible pour votre organisation.",
    upload_expired: "L'envoi a expiré. L'enregistrement reste sur cet ordinateur.",
    upload_invalid: "Lorvek n'a pas pu traiter l'enregistrement. Il reste sur cet ordinateur.",
    segment_conflict: "L'envoi a échoué. L'enregistrement reste sur cet ordinateur.",
    upload_not_found: "L'envoi a échoué. L'enregistrement reste sur cet ordinateur.",
    payload_too_large: "L'envoi a échoué. L'enregistrement reste sur cet ordinateur.",
    empty_recording: "L'enregistrement est vide : rien à transmettre.",
    missing_segments: "Lorvek n'a pas pu terminer la réception. Nouvel essai automatique plus tard.",
    rejected: "Lorvek a refusé l'envoi. Nouvel essai automatique plus tard.",
    not_deletable: "Cet enregistrement ne peut pas être supprimé.",
    default: "Une erreur est survenue. Réessayez.",
  },
};

const en = {
  // Home view.
  attention_title: "Needs attention",
  attention_open: "Open",
  assistant_home_lead: "What needs doing for {org}?",
  assistant_home_ask: "Ask for a summary, draft a newsletter or update a page…",
  assistant_home_safety: "The assistant proposes, you confirm. Nothing is sent without your click.",
  home_widget_alertes: "Alerts",
  home_widget_relances: "Follow-ups",
  home_widget_reunions: "Meetings",
  home_widget_evenement: "Next event",
  home_widget_publications: "Posts",
  home_widget_site: "Website",
  home_apps: "Applications",
  home_utilities: "Utilities",
  home_previous: "Previous",
  home_following: "Next",
  home_more: "{count} more",
  home_edit: "Edit home",
  home_add_widget: "Add a widget",
  home_add: "Add",
  home_done: "Done",
  home_up: "Move up",
  home_down: "Move down",
  home_remove: "Remove",
  home_format: "Format",
  home_tuile: "Tile",
  home_lignes: "Three rows",
  home_longue: "Wide",
  home_absent: "This widget is no longer offered.",
  home_empty: "Nothing for now.",
  home_unavailable: "Data temporarily unavailable.",
  home_not_activated: "This application is not enabled for your organization.",
  home_retry: "Try again",
  home_failure: "Could not update widgets. Try again.",
  home_organise: "You organize",
  home_participe: "You attend",
  home_reconnect: "Sign in again to see this data.",
  // Sidebar, palette and settings.
  home: "Home",
  recent: "Recent",
  settings: "Settings",
  language: "Language",
  french: "Français",
  english: "English",
  version: "Version {version}",
  permissions: "Permissions",
  collapse: "Collapse sidebar",
  expand: "Expand sidebar",
  question: "What would you like to do?",
  search: "Search for an application or action",
  palette: "Search Morvelin",
  noResults: "No results",
  organization: "Organization",
  applications: "Applications",
  name_account: "Account",
  appName: "Morvelin",
  signOut: "Sign out",
  quick_sign: "Send a document for signature",
  quick_lorvek: "Record a meeting",
  quick_press: "Write a post",
  quick_watch: "See alerts",
  quick_contacts: "Add a contact",
  quick_events: "Create an event",
  role_sign: "Signatures",
  role_lorvek: "Meetings",
  role_press: "Posts",
  role_watch: "Monitoring",
  role_contacts: "Contacts",
  role_events: "Events",
  role_notes: "Notes",
  role_forms: "Forms",
  role_account: "Profile and security",
  // Suite pages and suite errors.
  suiteWelcome: "Open your organization’s applications and record meetings with Lorvek.",
  suiteLogin: "Sign in with Morvelin",
  upgrade: "Check for updates",
  loading: "Loading…",
  shell_update_required: "Update required",
  relogin_loop: "Could not sign in to this app, try again later.",
  organization_required: "For organizations only",
  no_entitlement: "Access not assigned by your organization",
  installation_revoked: "Access for this device has been revoked. Sign in again.",
  not_member: "You are no longer a member of this organization.",
  no_local_access: "The application denied access to your account.",
  mobile_disabled: "This application is disabled.",
  rate_limited: "Too many requests. Please try again later.",
  app_unavailable: "Service temporarily unavailable.",
  login_failed: "Sign-in failed. Please try again.",
  mfa_required: "Two-step verification is required.",
  suiteError: "Something went wrong. Please try again.",
  // Recorder page.
  lorvekLogout: "Sign out of Lorvek",
  openLorvek: "Open Lorvek",
  signedInAs: "Signed in to Lorvek",
  welcomeTitle: "Record your meetings",
  welcomeText: "Sign in to Lorvek to record the computer’s sound and your microphone. Recordings are sent as you go.",
  signIn: "Sign in to Lorvek",
  signingIn: "Signing in through your browser…",
  signInHint: "Sign-in opens in your browser.",
  cancelSignIn: "Cancel sign-in",
  titleLabel: "Meeting title",
  titlePlaceholder: "Meeting of {date}",
  consent: "I have told the participants that the meeting is being recorded.",
  consentRequired: "Tick the box to confirm that participants have been informed.",
  record: "Record",
  stop: "Stop",
  starting: "Starting…",
  stopping: "Stopping…",
  levels: "Sound levels",
  micLabel: "Microphone",
  systemLabel: "Computer sound",
  micSilent: "No sound for 10 s",
  systemSilent: "No sound for 10 s",
  micDenied: "Microphone not allowed",
  deviceChanged: "New device",
  openSettings: "Open Settings",
  reconnect: "Sign in again",
  retry: "Try again",
  interrupted: "Recording stopped (device or permission). What was recorded is kept and uploaded.",
  // Update notices.
  updateReadyTitle: "Morvelin {version} is ready.",
  restartNow: "Restart",
  restartToInstall: "Restart to install {version}",
  checkUpdates: "Check for updates",
  checking: "Checking for updates…",
  downloading: "Downloading the update…",
  upToDate: "Morvelin is up to date (version {version}).",
  updateDeferred: "The update will be offered after the recording.",
  updateFailed: "The update check failed. Try again later.",
  // Uploads and failed recordings.
  transmitted: "Meeting sent",
  openMeeting: "Open the meeting",
  uploadProgress: "Uploading: {acked} / {total} segments",
  uploadRecording: "Uploading as you record: {acked} / {total} segments",
  uploadRetrying: "Uploading: {acked} / {total} segments · retrying automatically",
  uploadFinalizing: "Upload complete, sending the meeting…",
  uploadWaiting: "Upload waiting for sign-in",
  uploadIdle: "Recordings are sent to Lorvek as you go.",
  uploadMore: "{count} more recording(s) waiting to upload",
  failedTitle: "Recordings not sent",
  failedBadge: "Not sent",
  deleteRecording: "Delete",
  deleteConfirm: "Permanently delete this recording (including audio) from this computer? It was not sent to Lorvek.",
  deleteConfirmAction: "Delete permanently",
  deleteCancel: "Keep",
  errors: {
    not_signed_in: "Sign in to Lorvek to record.",
    consent_required: "Tick the box to confirm that participants have been informed.",
    already_recording: "A recording is already in progress.",
    not_recording: "No recording in progress.",
    recording_in_progress: "Stop the recording first.",
    screen_permission_denied: "Allow Morvelin in System Settings › Privacy & Security › Screen & System Audio Recording, then relaunch the app. Without it, computer sound cannot be recorded.",
    microphone_denied: "The microphone is not allowed: your voice will not be recorded. Allow Morvelin in System Settings › Privacy & Security › Microphone.",
    capture_failed: "Recording could not start. Please try again.",
    encoder_unavailable: "Audio encoding is not available on this computer.",
    storage: "The recording could not be written to disk.",
    sign_in_timeout: "Sign-in did not complete in time. Please try again.",
    state_mismatch: "Sign-in response rejected by a security check. Please sign in again.",
    sign_in_denied: "Lorvek declined the sign-in.",
    exchange_rejected: "Sign-in expired. Please start again.",
    sign_in_in_progress: "A sign-in is already in progress in your browser.",
    update_in_progress: "Update in progress, try again in a moment.",
    sign_in_cancelled: "Sign-in cancelled.",
    app_unavailable: "Lorvek is temporarily unavailable. Retrying automatically.",
    network: "Cannot reach Lorvek. Retrying automatically.",
    rate_limited: "Lorvek asked us to wait. Retrying automatically.",
    browser: "The browser could not be opened.",
    keychain: "The system keychain is not accessible.",
    invalid_path: "Invalid link.",
    update_failed: "The update failed. Please try again.",
    no_update: "No update to install.",
    unauthorized: "Your sign-in expired or was revoked. Sign in again to finish uploading.",
    insufficient_scope: "Your account cannot upload recordings in this organization.",
    invalid_token: "Your Lorvek session expired. Retry the upload.",
    portal_unavailable: "Sign in to Morvelin again to resume the upload.",
    account_mismatch: "Sign in to the Morvelin account you used for this recording.",
    mobile_disabled: "Uploads are temporarily unavailable. We'll retry automatically.",
    shell_update_required: "Update Morvelin to resume the upload.",
    installation_revoked: "This device’s access was revoked. Sign in to Morvelin again.",
    quota_reached: "Your organization's limit has been reached. Your administrator can adjust it on the web.",
    desktop_disabled: "The desktop recorder is unavailable for your organization.",
    upload_expired: "The upload expired. The recording stays on this computer.",
    upload_invalid: "Lorvek could not process the recording. It stays on this computer.",
    segment_conflict: "The upload failed. The recording stays on this computer.",
    upload_not_found: "The upload failed. The recording stays on this computer.",
    payload_too_large: "The upload failed. The recording stays on this computer.",
    empty_recording: "The recording is empty: nothing to send.",
    missing_segments: "Lorvek could not complete the upload. Retrying automatically later.",
    rejected: "Lorvek declined the upload. Retrying automatically later.",
    not_deletable: "This recording cannot be deleted.",
    default: "Something went wrong. Please try again.",
  },
};

// Display names of the suite's products, the same in every language.
const products = {
  name_sign: "Paraphe",
  name_lorvek: "Lorvek",
  name_press: "Gazette",
  name_watch: "Vigie",
  name_contacts: "Carnet",
  name_events: "Carnet Agenda",
  name_notes: "Calepin",
  name_forms: "Sondeo",
  name_site: "Vitrine",
  name_drive: "Coffre",
};

// The rail banner's and the palette's texts, in the menu bar's five languages.
const railMessages = {
  fr: {
    railSearch: "Rechercher dans Morvelin",
    railEmpty: "Aucun résultat",
    railUtilities: "Utilitaires",
    railExpired: "{app} : session expirée",
    railLogin: "Se connecter",
    railOffline: "Connexion perdue",
    railRetry: "Réessayer",
    railClose: "Fermer",
    railReconnect: "À reconnecter",
  },
  en: {
    railSearch: "Search Morvelin",
    railEmpty: "No results",
    railUtilities: "Utilities",
    railExpired: "{app}: session expired",
    railLogin: "Sign in",
    railOffline: "Connection lost",
    railRetry: "Try again",
    railClose: "Close",
    railReconnect: "Sign-in required",
  },
  it: {
    railSearch: "Cerca in Morvelin",
    railEmpty: "Nessun risultato",
    railUtilities: "Utilità",
    railExpired: "{app}: sessione scaduta",
    railLogin: "Accedi",
    railOffline: "Connessione persa",
    railRetry: "Riprova",
    railClose: "Chiudi",
    railReconnect: "Accesso richiesto",
  },
  de: {
    railSearch: "Morvelin durchsuchen",
    railEmpty: "Keine Ergebnisse",
    railUtilities: "Dienstprogramme",
    railExpired: "{app}: Sitzung abgelaufen",
    railLogin: "Anmelden",
    railOffline: "Verbindung verloren",
    railRetry: "Erneut versuchen",
    railClose: "Schließen",
    railReconnect: "Anmeldung erforderlich",
  },
  nl: {
    railSearch: "Zoeken in Morvelin",
    railEmpty: "Geen resultaten",
    railUtilities: "Hulpprogramma’s",
    railExpired: "{app}: sessie verlopen",
    railLogin: "Aanmelden",
    railOffline: "Verbinding verbroken",
    railRetry: "Opnieuw proberen",
    railClose: "Sluiten",
    railReconnect: "Aanmelding vereist",
  },
};

// The notice shown when only the microphone reaches the recording, in the same five languages.
const voiceOnlyMessages = {
  fr: {
    voiceOnlyTitle: "Seule votre voix est captée",
    voiceOnlyText: "Le son de l'ordinateur n'arrive pas : la voix des autres participants n'est pas enregistrée. Vérifiez l'autorisation Audio système dans Réglages Système, puis la sortie audio de l'appel.",
    voiceOnlySettings: "Ouvrir les Réglages",
  },
  en: {
    voiceOnlyTitle: "Only your voice is being recorded",
    voiceOnlyText: "Computer audio is missing, so other participants’ voices aren’t being recorded. Check the System Audio permission in System Settings, then check the call’s audio output.",
    voiceOnlySettings: "Open Settings",
  },
  it: {
    voiceOnlyTitle: "Viene registrata solo la tua voce",
    voiceOnlyText: "L’audio del computer non arriva, quindi le voci degli altri partecipanti non vengono registrate. Controlla l’autorizzazione per l’audio di sistema in Impostazioni di Sistema, poi verifica l’uscita audio della chiamata.",
    voiceOnlySettings: "Apri Impostazioni",
  },
  de: {
    voiceOnlyTitle: "Nur Ihre Stimme wird aufgenommen",
    voiceOnlyText: "Der Computerton fehlt. Die Stimmen der anderen Teilnehmenden werden daher nicht aufgenommen. Prüfen Sie in den Systemeinstellungen die Berechtigung für Systemaudio und anschließend die Audioausgabe des Anrufs.",
    voiceOnlySettings: "Einstellungen öffnen",
  },
  nl: {
    voiceOnlyTitle: "Alleen uw stem wordt opgenomen",
    voiceOnlyText: "Het computergeluid ontbreekt. De stemmen van andere deelnemers worden daardoor niet opgenomen. Controleer in Systeeminstellingen de toestemming voor systeemaudio en daarna de geluidsuitvoer van het gesprek.",
    voiceOnlySettings: "Open Systeeminstellingen",
  },
};

export const tables = { fr, en, products, railMessages, voiceOnlyMessages };

// The stored preference "language", or null where there is no storage (or it refuses).
function storedLanguage() {
  try {
    return globalThis.localStorage?.getItem("language") ?? null;
  } catch {
    return null;
  }
}

// The first of the web view's preferred languages, else its language, else "fr".
function systemLanguage() {
  const nav = globalThis.navigator;
  return nav?.languages?.[0] || nav?.language || "fr";
}

function chooseLanguage() {
  const stored = storedLanguage();
  if (stored === "en" || stored === "fr") return stored;
  return systemLanguage().toLowerCase().startsWith("fr") ? "fr" : "en";
}

export let lang = chooseLanguage();
let table = lang === "fr" ? fr : en;

// The menu bar's locale: the stored preference when set and not empty (whatever it is), else
// the system language when the menu bar has texts in it, else the page's own language (so that
// a system in another language, or in the C locale, gets one language on screen); a tag such as
// "fr", "en" or "it-IT".
const TRAY_LANGUAGES = ["fr", "en", "it", "de", "nl"];
export function trayLocale() {
  const stored = storedLanguage();
  if (stored) return stored;
  const system = systemLanguage();
  return TRAY_LANGUAGES.includes(system.slice(0, 2).toLowerCase()) ? system : lang;
}

export function setLanguage(next) {
  lang = next === "fr" ? "fr" : "en";
  table = lang === "fr" ? fr : en;
  try {
    globalThis.localStorage?.setItem("language", lang);
  } catch {
    // No storage: the choice lasts as long as the page.
  }
  applyStaticTexts();
}

// One of the five-language tables, by the menu bar's locale (English when it has none).
function localeTable(tablesByLocale) {
  const locale = trayLocale().slice(0, 2).toLowerCase();
  return Object.hasOwn(tablesByLocale, locale) ? tablesByLocale[locale] : tablesByLocale.en;
}

function own(object, key) {
  return Object.hasOwn(object, key) && typeof object[key] === "string" ? object[key] : undefined;
}

export function t(key, params = {}) {
  if (key.startsWith("rail")) {
    const text = own(localeTable(railMessages), key) ?? key;
    const app = params?.app;
    return text.replace("{app}", app === undefined || app === null ? "" : String(app));
  }
  if (key.startsWith("voiceOnly")) return own(localeTable(voiceOnlyMessages), key) ?? key;
  const text = own(table, key) ?? own(fr, key) ?? own(products, key) ?? key;
  return text.replace(/\{(\w+)\}/g, (_, word) => {
    const value = params && Object.hasOwn(params, word) ? params[word] : undefined;
    return value === undefined || value === null ? "" : String(value);
  });
}

export function errorText(code) {
  const errors = table.errors;
  return own(errors, code) ?? errors.default;
}

// The code of a rejected command: its non-empty "code", else "default".
export function errorCode(error) {
  return error !== null && typeof error === "object" && typeof error.code === "string" && error.code !== ""
    ? error.code : "default";
}

// Sets the root's `lang` and writes the text of every `data-i18n` element under `root`,
// replacing whatever the element held.
export function applyStaticTexts(root = globalThis.document) {
  const doc = globalThis.document;
  if (!doc || !root) return;
  doc.documentElement.setAttribute("lang", lang);
  for (const element of root.querySelectorAll("[data-i18n]")) {
    const key = element.getAttribute("data-i18n");
    if (key) element.textContent = t(key);
  }
}

// Locale-aware forms of dates, times and durations in the UI language.
export function formatDate(date, options = { day: "numeric", month: "long", year: "numeric" }) {
  return new Intl.DateTimeFormat(lang, options).format(date);
}

export function formatTime(date) {
  return new Intl.DateTimeFormat(lang, { hour: "2-digit", minute: "2-digit" }).format(date);
}

const RELATIVE_STEPS = [
  ["year", 365 * 24 * 3600],
  ["month", 30 * 24 * 3600],
  ["week", 7 * 24 * 3600],
  ["day", 24 * 3600],
  ["hour", 3600],
  ["minute", 60],
  ["second", 1],
];

// "il y a 5 minutes", "in 2 days": the largest unit that fits the distance from `now`.
export function formatRelative(date, now = new Date()) {
  const seconds = Math.round((date.getTime() - now.getTime()) / 1000);
  const format = new Intl.RelativeTimeFormat(lang, { numeric: "auto" });
  for (const [unit, size] of RELATIVE_STEPS) {
    if (Math.abs(seconds) >= size || unit === "second")
      return format.format(Math.trunc(seconds / size), unit);
  }
  return format.format(0, "second");
}

// Text folded for matching: canonical decomposition, combining marks removed, lower case,
// surrounding white space trimmed ("Élan " gives "elan").
export function fold(text) {
  return String(text).normalize("NFD").replace(/\p{M}/gu, "").toLowerCase().trim();
}
