// What the front end carries about its own build, and the runtime record it
// answers when no back end exists (Web Preview).

import type { RuntimeInfo } from "./contracts";

export const APP_VERSION = "1.0.12-beta.1";
export const BUILD_NUMBER = "20261206.1342";
export const SERIES_LABEL = " BETA SERIES · HYDROGEN";
// Shown as the CAS number in the version details.
export const SERIES_NUMBER = "12385-13-6";

// The front end's data client mode; "mock" exists only as the developer window's other value.
export type DataMode = "remote" | "mock";
export const DATA_MODE: DataMode = "remote";

export const WEB_PREVIEW_PLATFORM = "Web Preview";

export const WEB_PREVIEW_RUNTIME_INFO: Readonly<RuntimeInfo> = Object.freeze({
  productName: "雀维天气",
  version: APP_VERSION,
  platform: WEB_PREVIEW_PLATFORM,
});

type DiagnosticsPlatform = "windows" | "linux" | "macos" | "Web Preview" | "other";

// The platform word written into diagnostics.
export function diagnosticsPlatform(platform: string): DiagnosticsPlatform {
  switch (platform) {
    case "windows":
    case "linux":
    case "macos":
    case WEB_PREVIEW_PLATFORM:
      return platform;
    default:
      return "other";
  }
}
