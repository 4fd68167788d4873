// The device page's small pure rules: the SeedLink address text, the source
// form's checks, the chart labels and the connection bar's address.

import type { DiscoveredStation } from "@/platform/contracts";
import { normalizeSeedLinkHost } from "@/preferences/seedlink-host";

export const HOST_MAX_LENGTH = 255;
export const PORT_MAX_LENGTH = 5;

interface SeedLinkSourceValue {
  host: string;
  port: number;
}

// "<host>:<port>", an IPv6 host in brackets.
export function seedLinkAddressText(host: string, port: number): string {
  const bare = host.startsWith("[") && host.endsWith("]") ? host.slice(1, -1) : host;
  return `${bare.includes(":") ? `[${bare}]` : bare}:${port}`;
}

type SourceFormProblem = "host" | "port";

// The form's own checks before the store is asked; null when both fields are fine.
export function sourceFormProblem(host: string, port: string): SourceFormProblem | null {
  if (host.length > HOST_MAX_LENGTH || normalizeSeedLinkHost(host) === null) return "host";
  const trimmed = port.trim();
  if (!/^\d{1,5}$/.test(trimmed)) return "port";
  const number = Number(trimmed);
  return number >= 1 && number <= 65_535 ? null : "port";
}

// The address the connection bar shows; null means "no device selected".
export function connectionAddress(selected: DiscoveredStation | null, custom: SeedLinkSourceValue | null): string | null {
  if (selected) return custom ? seedLinkAddressText(selected.hostName, selected.seedlinkPort) : selected.ipAddress;
  return custom ? seedLinkAddressText(custom.host, custom.port) : null;
}

// The four time labels before "now": span × (1 − k/4), one decimal.
export function timeLabels(spanSeconds: number): string[] {
  return [0, 1, 2, 3].map((k) => (spanSeconds * (1 - k / 4)).toFixed(1));
}

// Six frequency labels from the top: fmax·(1 − k/5), one decimal.
export function frequencyLabels(maximumHz: number): string[] {
  return [0, 1, 2, 3, 4, 5].map((k) => (maximumHz * (1 - k / 5)).toFixed(1));
}
