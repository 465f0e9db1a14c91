/*
 * One switch gives each failure kind both its code and its French wording, and the two ShellError
 * methods each read their half of it.
 */
#include "shell/error.h"

namespace shell {

namespace {

struct Description {
  std::string_view code;
  std::string_view text;
};

Description describe(ShellErrorKind kind) {
  switch (kind) {
    case ShellErrorKind::NoDataDir:
      return {"no_data_dir", "dossier de données de l'utilisateur introuvable"};
    case ShellErrorKind::Registration:
      return {"registration", "enregistrement de l'application impossible"};
    case ShellErrorKind::Window: return {"window", "fenêtre indisponible"};
    case ShellErrorKind::WebView: return {"web_view", "vue web indisponible"};
    case ShellErrorKind::Menu: return {"menu", "menu indisponible"};
    case ShellErrorKind::StatusIcon: return {"status_icon", "icône de la barre d'état indisponible"};
    case ShellErrorKind::OpenUrl: return {"open_url", "ouverture de l'adresse impossible"};
    case ShellErrorKind::Restart: return {"restart", "redémarrage impossible"};
    case ShellErrorKind::Thread: return {"thread", "création du fil d'exécution impossible"};
    case ShellErrorKind::Context: return {"context", "création du contexte de l'application impossible"};
  }
  // Reached only by a value outside the enumerators: the switch has no default, so a compiler can
  // warn about a kind left out.
  return {"window", "erreur de l'interface"};
}

}  // namespace

// The view outlives the temporary Description because it points at a string literal.
std::string_view ShellError::code() const { return describe(kind).code; }

std::string ShellError::text() const {
  std::string out(describe(kind).text);
  // Kind Menu with detail "quit" gives "menu indisponible : quit".
  if (!detail.empty()) {
    out += " : ";
    out += detail;
  }
  return out;
}

}  // namespace shell
