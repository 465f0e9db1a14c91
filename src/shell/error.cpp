#include "shell/error.h"

namespace shell {

namespace {

struct Description {
  std::string_view code;
  std::string_view text;
};

Description describe(ShellErrorKind kind) {
  switch (kind) {
    case ShellErrorKind::no_data_dir:
      return {"no_data_dir", "dossier de données de l'utilisateur introuvable"};
    case ShellErrorKind::registration:
      return {"registration", "enregistrement de l'application impossible"};
    case ShellErrorKind::window: return {"window", "fenêtre indisponible"};
    case ShellErrorKind::web_view: return {"web_view", "vue web indisponible"};
    case ShellErrorKind::menu: return {"menu", "menu indisponible"};
    case ShellErrorKind::status_icon:
      return {"status_icon", "icône de la barre d'état indisponible"};
    case ShellErrorKind::open_url: return {"open_url", "ouverture de l'adresse impossible"};
    case ShellErrorKind::restart: return {"restart", "redémarrage impossible"};
    case ShellErrorKind::thread: return {"thread", "création du fil d'exécution impossible"};
    case ShellErrorKind::context:
      return {"context", "création du contexte de l'application impossible"};
  }
  return {"window", "erreur de l'interface"};
}

}  // namespace

std::string_view ShellError::code() const { return describe(kind).code; }

std::string ShellError::text() const {
  std::string out(describe(kind).text);
  if (!detail.empty()) {
    out += " : ";
    out += detail;
  }
  return out;
}

}  // namespace shell
