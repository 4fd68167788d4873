// Replay messages in the page's language. The replay modules fail with their
// simplified-Chinese texts; this shows a known one in the current language and
// any other text as it came.

import { serviceMessageTranslator } from "@/platform/service-messages";
import { translateText, type TextKey } from "@/i18n/text-tables";
import zhCN from "@/i18n/tables/zh-CN";

const FIXED_KEYS = [
  "replay.invalidPackage",
  "replay.storageUnavailable",
  "replay.storageOpenFailed",
  "replay.storageBlocked",
  "replay.readFailed",
  "replay.listFailed",
  "replay.saveFailed",
  "replay.removeFailed",
  "replay.scenarioMismatch",
  "replay.importRequired",
  "replay.wrongFileName",
  "replay.timelineRange",
  "replay.wenchuanEnvelopes",
  "replay.kumamotoIncomplete",
  "replay.ogasawaraManifest",
  "replay.invalidId",
];

// Texts that end in a value: their simplified-Chinese lead and the key's parameter.
const LEAD_KEYS: readonly [key: TextKey, parameter: string][] = [
  ["replay.missingEntry", "path"],
  ["replay.entryCheckFailed", "path"],
  ["replay.replayInvalid", "reason"],
];

const fixed = serviceMessageTranslator(FIXED_KEYS, zhCN);

export function replayMessageText(message: string): string {
  for (const [key, parameter] of LEAD_KEYS) {
    const lead = (zhCN[key] ?? "").replace(`{${parameter}}`, "");
    if (lead !== "" && message.startsWith(lead)) return translateText(key, { [parameter]: message.slice(lead.length) });
  }
  return fixed(message);
}
