// The host of a user-entered SeedLink source, in the one form the program
// keeps: IPv6 in canonical form, IPv4 as four plain decimal parts, names as
// lower-case dot-separated labels without a trailing dot. Anything else is
// refused (null), so a stored host can only ever name a machine.

const MAX_HOST_LENGTH = 253;
const forbidden = /[\s/@?#\\%]/;
const ipv4Like = /^[0-9.]+$/;
const ipv4Part = /^(0|[1-9][0-9]{0,2})$/;
const label = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/i;

function canonicalIpv6(host: string): string | null {
  try {
    const hostname = new URL(`http://[${host}]/`).hostname;
    return hostname.startsWith("[") && hostname.endsWith("]") ? hostname.slice(1, -1) : null;
  } catch {
    return null;
  }
}

function plainIpv4(host: string): string | null {
  const parts = host.split(".");
  if (parts.length !== 4) return null;
  return parts.every((part) => ipv4Part.test(part) && Number(part) <= 255) ? host : null;
}

function hostName(host: string): string | null {
  const trimmed = host.endsWith(".") ? host.slice(0, -1) : host;
  if (trimmed === "") return null;
  return trimmed.split(".").every((part) => label.test(part)) ? trimmed.toLowerCase() : null;
}

export function normalizeSeedLinkHost(value: unknown): string | null {
  if (typeof value !== "string") return null;
  let host = value.trim();
  if (host.startsWith("[") && host.endsWith("]")) host = host.slice(1, -1);
  if (host === "" || host.length > MAX_HOST_LENGTH || forbidden.test(host)) return null;
  if (host.includes(":")) return canonicalIpv6(host);
  if (ipv4Like.test(host)) return plainIpv4(host);
  return hostName(host);
}
