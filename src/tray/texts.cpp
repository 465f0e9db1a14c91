/*
 * Holds the tray's texts in five languages as compile-time constants and picks a language from a
 * tag. Locale::from_tag reduces a tag to a Locale, texts() uses its index to choose a table entry,
 * and Texts::row then chooses the string. Position alone ties a text to its meaning: entries
 * follow Locale::Value and strings follow Label, so a change to either order must be made on both
 * sides.
 */
#include "tray/texts.h"

namespace tray {

namespace {

// The rows spell this word and the brand out themselves, so changing these two constants leaves
// texts such as "Open Drive" and "Open Morvelin" as they are.
constexpr std::string_view kDrive = "Drive";
constexpr std::string_view kBrand = "Morvelin";

// Entries stand in the order Fr, En, It, De, Nl, each with 24 strings. A new row goes to the same
// place in all five, together with its Label and kLabelRows. A string forgotten in the middle
// still compiles: later rows move up by one and the last becomes empty. Placeholders keep their
// names in every language, but their place is free, as in "Neu starten, um {version} zu
// installieren".
constexpr std::array<Texts, 5> kTexts = {{
    {{
         "Lancer une transcription",
         "Arrêter",
         "Arrêt en cours…",
         "Enregistrement",
         "Ouvrir Morvelin",
         "Accueil",
         "En ligne",
         "Injoignable",
         "{used} utilisés",
         "{used} utilisés sur {total}",
         "Relier Drive…",
         "Délier Drive",
         "Ouvrir Drive",
         "Ouvrir à la connexion",
         "Rechercher les mises à jour…",
         "Recherche de mise à jour…",
         "Téléchargement de la mise à jour…",
         "Redémarrer pour installer {version}",
         "Quitter",
         "Enregistrement interrompu",
         "Prochaine réunion",
         "Seule votre voix est captée",
         "Morvelin — seule votre voix est captée",
         "Morvelin — enregistrement en cours",
     },
     kDrive,
     kBrand},
    {{
         "Start a transcription",
         "Stop",
         "Stopping…",
         "Recording",
         "Open Morvelin",
         "Home",
         "Online",
         "Unreachable",
         "{used} used",
         "{used} used of {total}",
         "Link Drive…",
         "Unlink Drive",
         "Open Drive",
         "Open at login",
         "Check for Updates…",
         "Checking for Updates…",
         "Downloading Update…",
         "Restart to Install {version}",
         "Quit",
         "Recording interrupted",
         "Next meeting",
         "Only your voice is being recorded",
         "Morvelin — only your voice is being recorded",
         "Morvelin — recording in progress",
     },
     kDrive,
     kBrand},
    {{
         "Avvia una trascrizione",
         "Interrompi",
         "Interruzione in corso…",
         "Registrazione",
         "Apri Morvelin",
         "Home",
         "Online",
         "Non raggiungibile",
         "{used} utilizzati",
         "{used} utilizzati su {total}",
         "Collega Drive…",
         "Scollega Drive",
         "Apri Drive",
         "Apri all'accesso",
         "Verifica aggiornamenti…",
         "Verifica aggiornamenti in corso…",
         "Download dell'aggiornamento…",
         "Riavvia per installare {version}",
         "Esci",
         "Registrazione interrotta",
         "Prossima riunione",
         "Viene registrata solo la tua voce",
         "Morvelin — viene registrata solo la tua voce",
         "Morvelin — registrazione in corso",
     },
     kDrive,
     kBrand},
    {{
         "Transkription starten",
         "Aufnahme beenden",
         "Wird beendet…",
         "Aufnahme",
         "Morvelin öffnen",
         "Start",
         "Online",
         "Nicht erreichbar",
         "{used} belegt",
         "{used} von {total} belegt",
         "Drive verbinden…",
         "Drive trennen",
         "Drive öffnen",
         "Bei Anmeldung öffnen",
         "Nach Updates suchen…",
         "Suche nach Updates…",
         "Update wird geladen…",
         "Neu starten, um {version} zu installieren",
         "Beenden",
         "Aufnahme unterbrochen",
         "Nächstes Meeting",
         "Nur Ihre Stimme wird aufgenommen",
         "Morvelin — nur Ihre Stimme wird aufgenommen",
         "Morvelin — Aufnahme läuft",
     },
     kDrive,
     kBrand},
    {{
         "Transcriptie starten",
         "Stoppen",
         "Bezig met stoppen…",
         "Opname",
         "Morvelin openen",
         "Start",
         "Online",
         "Niet bereikbaar",
         "{used} gebruikt",
         "{used} van {total} gebruikt",
         "Drive koppelen…",
         "Drive ontkoppelen",
         "Drive openen",
         "Openen bij inloggen",
         "Zoeken naar updates…",
         "Bezig met zoeken naar updates…",
         "Update downloaden…",
         "Opnieuw starten om {version} te installeren",
         "Afsluiten",
         "Opname onderbroken",
         "Volgende vergadering",
         "Alleen uw stem wordt opgenomen",
         "Morvelin — alleen uw stem wordt opgenomen",
         "Morvelin — opname bezig",
     },
     kDrive,
     kBrand},
}};

// Independent of the C locale, unlike tolower; bytes outside A-Z, those of multi-byte characters
// included, come back unchanged.
constexpr char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Locale Locale::from_tag(std::string_view tag) {
  // Also guards the reads of tag[0] and tag[1] below.
  if (tag.size() < 2) return Fr;
  // A third byte of the form 10xxxxxx continues a character that the first two began.
  if (tag.size() > 2 && (static_cast<unsigned char>(tag[2]) & 0xC0) == 0x80) return Fr;
  // What follows the two letters isn't compared: "EN-us" and "eng" both give English, while
  // "pt-BR" matches no pair and ends as French.
  const char a = lower_ascii(tag[0]);
  const char b = lower_ascii(tag[1]);
  if (a == 'e' && b == 'n') return En;
  if (a == 'i' && b == 't') return It;
  if (a == 'd' && b == 'e') return De;
  if (a == 'n' && b == 'l') return Nl;
  return Fr;
}

// The index goes through from_byte again because a Locale can be built from a cast value above 4;
// such a value then reads entry 0, French, instead of running past the table. The reference is to
// static storage and stays valid for the whole run.
const Texts& texts(Locale locale) { return kTexts[Locale::from_byte(locale.index()).index()]; }

}  // namespace tray
