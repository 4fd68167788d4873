// The device link section's rules: which step shows, what a reading's error
// says to the user, the XML file check and the nearest-station card's values.

import type { TextKey } from "@/i18n/text-tables";
import type { StationConnectionState } from "@/platform/contracts";

type DeviceStep = 1 | 2 | 3;

export function deviceStep(
  state: StationConnectionState | null,
  options: { stationSelected: boolean; reachedDone: boolean; timedOut: boolean },
): DeviceStep {
  if (state === "online") return 3;
  if (options.timedOut || state === null || state === "offline") return 1;
  return options.stationSelected || options.reachedDone ? 2 : 1;
}

const ERROR_TEXTS: ReadonlyArray<readonly [string, TextKey]> = [
  ["failed to connect", "device.errorConnect"],
  ["failed to read", "device.errorRead"],
  ["station connection timed out", "station.connectionFailed"],
  ["station address is not configured", "device.errorAddress"],
  ["station metadata is not configured", "device.errorMetadata"],
  ["invalid station address", "device.errorInvalidAddress"],
  ["station IPC unavailable", "device.errorIpc"],
  ["station sample time is outside freshness window", "device.errorFreshness"],
];

// The key of a reading's error text, or null when it is shown as it stands.
export function stationErrorKey(message: string): TextKey | null {
  return ERROR_TEXTS.find(([part]) => message.includes(part))?.[1] ?? null;
}

export const XML_ACCEPT = ".xml,text/xml,application/xml";
// The back end refuses larger station files; the page does not read them at all.
export const STATION_XML_MAX_BYTES = 2 * 1024 * 1024;

export function isXmlFileName(name: string): boolean {
  return name.toLowerCase().endsWith(".xml");
}

const STATION_NAME_MAX = 80;
const PGA_WINDOW_RANGE = [1, 604_800] as const;

type CardCheck = { ok: true; name: string; seconds: number } | { ok: false; key: TextKey };

export function checkStationCard(name: string, seconds: unknown): CardCheck {
  if ([...name].length > STATION_NAME_MAX) return { ok: false, key: "device.cardNameTooLong" };
  const value = typeof seconds === "string" && /^\s*\d+\s*$/.test(seconds) ? Number(seconds) : seconds;
  if (typeof value !== "number" || !Number.isInteger(value) || value < PGA_WINDOW_RANGE[0] || value > PGA_WINDOW_RANGE[1]) {
    return { ok: false, key: "device.cardWindowInvalid" };
  }
  return { ok: true, name, seconds: value };
}
