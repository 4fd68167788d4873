import app from "./app";
import nav from "./nav";
import settings from "./settings";
import settingsPage from "./settingsPage";
import common from "./common";
import language from "./language";
import window from "./window";
import status from "./status";
import developer from "./developer";
import native from "./native";
import windowSize from "./windowSize";
import performance from "./performance";
import shell from "./shell";
import tsunami from "./tsunami";

// One table: every family of this language.
export default {
  ...app,
  ...nav,
  ...settings,
  ...settingsPage,
  ...common,
  ...language,
  ...window,
  ...status,
  ...developer,
  ...native,
  ...windowSize,
  ...performance,
  ...shell,
  ...tsunami,
} as Readonly<Record<string, string>>;
