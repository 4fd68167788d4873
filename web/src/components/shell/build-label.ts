import type { DataMode } from "@/platform/build-info";

// "1.0.12-beta.3" -> major.minor.patch and the beta number (no leading zero).
const BETA_VERSION = /^(\d+\.\d+\.\d+)-beta\.([1-9]\d*|0)$/i;

// The title bar's build label: a beta version reads "Beta 1.0.12", with
// " · N" when N is above 1; any other version as it stands; the mock data
// mode its own word.
export function buildLabel(version: string, dataMode: DataMode, mockText: string): string {
  if (dataMode === "mock") return mockText;
  const beta = BETA_VERSION.exec(version);
  if (!beta) return version;
  const number = Number(beta[2]);
  return number > 1 ? `Beta ${beta[1]} · ${number}` : `Beta ${beta[1]}`;
}
