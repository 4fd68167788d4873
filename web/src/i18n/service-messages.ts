// Messages that reach the page as simplified-Chinese text (from the back end
// or a local service) are shown in the page's language when they are one of
// the known texts below; any other text is shown as it arrived.

import { translateText } from "./text-tables";
import zhCN from "./tables/zh-CN";

// The keys whose simplified-Chinese text a service may send. A key whose
// family has no table yet is skipped until it has.
export const SERVICE_MESSAGE_KEYS: readonly string[] = [
  // account credentials kept by the back end
  "accountError.credentialClearFailed",
  "accountError.credentialForbidden",
  "accountError.credentialInvalid",
  "accountError.credentialReadFailed",
  "accountError.credentialStoreUnavailable",
  "accountError.credentialFormatInvalid",
  "accountError.credentialSaveFailed",
];

let messageKeys: Map<string, string> | null = null;

function keyOfMessage(message: string): string | undefined {
  if (!messageKeys) {
    messageKeys = new Map();
    const table = zhCN as Readonly<Record<string, string>>;
    for (const key of SERVICE_MESSAGE_KEYS) {
      const text = table[key];
      if (text !== undefined && !messageKeys.has(text)) messageKeys.set(text, key);
    }
  }
  return messageKeys.get(message);
}

export function translateServiceMessage(message: string | null | undefined): string {
  if (!message) return "";
  const key = keyOfMessage(message);
  return key === undefined ? message : translateText(key);
}
