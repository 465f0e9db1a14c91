// The settings page (section "settings"): the UI's language, the version with its update check,
// and the buttons that open the system's privacy settings.
//
//   const settings = createSettings($("settings"), {invoke, checkUpdate, onLanguage, message});
//   settings.translate();          // the language select shows the current language
//   settings.version("1.0.11");
//
// `checkUpdate(button)` runs a manual update check; `onLanguage()` redraws the page after the
// language changed; `message(text)` writes the page's message line.
import { t, errorText, errorCode, setLanguage, lang } from "./i18n.js";

export function createSettings(root, { invoke, checkUpdate, onLanguage, message }) {
  const $ = (id) => root.querySelector(`#${id}`);

  $("check").addEventListener("click", () => checkUpdate($("check")));
  $("language").addEventListener("change", () => {
    setLanguage($("language").value);
    onLanguage();
  });
  for (const id of ["microphone", "screen"]) {
    $(id).addEventListener("click", () => {
      invoke("open_privacy_settings", { pane: id }).catch((error) => message(errorText(errorCode(error))));
    });
  }

  return {
    translate() {
      $("language").value = lang;
    },
    version(version) {
      $("version").textContent = t("version", { version });
    },
  };
}
