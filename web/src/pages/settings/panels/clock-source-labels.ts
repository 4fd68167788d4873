import { translateText, type TextKey } from "@/i18n/text-tables";
import type { NetworkClockSnapshot } from "@/platform/network-clock";

// The text key of each known time server, by host name (the two server groups of the clock).
const SERVER_LABEL_KEYS: Readonly<Record<string, TextKey>> = {
  "ntp.ntsc.ac.cn": "performance.sourceNtsc",
  "ntp.aliyun.com": "performance.sourceAliyun",
  "ntp1.aliyun.com": "performance.sourceAliyun1",
  "ntp.tencent.com": "performance.sourceTencent1",
  "time.google.com": "performance.sourceGoogle",
  "time.cloudflare.com": "performance.sourceCloudflare",
  "time.apple.com": "performance.sourceApple",
  "time.windows.com": "performance.sourceMicrosoft",
};

function hostOf(source: string): string {
  try {
    if (source.includes("://")) return new URL(source).hostname;
  } catch {
    // Not an address: read it as a host name.
  }
  return source.replace(/:\d+$/, "").toLowerCase();
}

// The source's label: a known server's name, the HTTP fallback, or the raw text;
// "waiting" while the clock has not been synchronised.
export function clockSourceLabel(snapshot: Pick<NetworkClockSnapshot, "source" | "synchronized">): string {
  if (!snapshot.synchronized) return translateText("performance.clockWaiting");
  const key = SERVER_LABEL_KEYS[hostOf(snapshot.source)];
  if (key) return translateText(key);
  if (snapshot.source.startsWith("https://") && snapshot.source.endsWith("/ntp.json")) return translateText("performance.sourceWolfx");
  return snapshot.source;
}
