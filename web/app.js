// The page's script module. For now it only writes the page's texts in the chosen language;
// start-up, state and the views come with the modules that build them.
import { applyStaticTexts } from "./i18n.js";

applyStaticTexts();
