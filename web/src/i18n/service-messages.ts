// Messages that reach the page as simplified-Chinese text (from the back end
// or a local service) are shown in the page's language when they are one of
// the known texts below; any other text is shown as it arrived.

import { translateText, type TextKey } from "./text-tables";
import zhCN from "./tables/zh-CN";

// The keys whose simplified-Chinese text a service may send. A key whose
// family has no table yet is skipped until it has.
export const SERVICE_MESSAGE_KEYS: readonly string[] = [
  // The back end's account credential store.
  "accountError.credentialForbidden", // 该窗口无权访问账号凭据
  "accountError.credentialInvalid", // 系统中保存的账号凭据无效，请重新登录
  "accountError.credentialReadFailed", // 无法读取系统账号凭据，请检查系统凭据服务
  "accountError.credentialStoreUnavailable", // 无法打开系统凭据存储
  "accountError.credentialFormatInvalid", // 账号凭据格式无效
  "accountError.credentialSaveFailed", // 无法保存系统账号凭据
  "accountError.credentialClearFailed", // 无法清除系统账号凭据
  // The native request bridges.
  "localService.busy", // 本机请求繁忙
  "localService.cancelled", // 请求已取消
  // Weather requests signed by the back end.
  "weather.providerConfigInvalid", // 和风接口配置无效
  "weather.requestTooLong", // 天气请求参数过长
  "weather.bindingRequired", // 请先绑定和风天气
  "settingsPage.weatherCredentialClearFailed", // 无法清除本机天气凭据
];

// A translator over `keys`, matched by their text in `simplifiedTable`.
export function serviceMessageTranslator(
  keys: readonly string[],
  simplifiedTable: Readonly<Record<string, string>>,
): (message: string | null | undefined) => string {
  let keyByText: Map<string, string> | null = null;
  const keyOf = (message: string) => {
    if (!keyByText) {
      keyByText = new Map();
      for (const key of keys) {
        const text = Object.prototype.hasOwnProperty.call(simplifiedTable, key) ? simplifiedTable[key] : undefined;
        if (text !== undefined && !keyByText.has(text)) keyByText.set(text, key);
      }
    }
    return keyByText.get(message);
  };
  return (message) => {
    if (!message) return "";
    const key = keyOf(message);
    // Only keys found in the simplified-Chinese table are matched above.
    return key === undefined ? message : translateText(key as TextKey);
  };
}

export const translateServiceMessage = serviceMessageTranslator(SERVICE_MESSAGE_KEYS, zhCN);

// The EEW section's error texts (the hub's, and Web Preview's own Wolfx line):
// data in simplified Chinese, shown by the warning card in the page's language.
export const EEW_FEED_MESSAGE_KEYS: readonly string[] = [
  "eewCard.feedConnecting",
  "eewCard.feedDisconnected",
  "eewCard.wolfxConnectTimeout",
  "eewCard.wolfxHeartbeatTimeout",
  "eewCard.wolfxSocketError",
  "eewCard.wolfxClosed",
  "eewCard.wolfxSendFailed",
  "eewCard.wolfxOffline",
  "eewCard.wolfxExpired",
];

export const translateEewFeedMessage = serviceMessageTranslator(EEW_FEED_MESSAGE_KEYS, zhCN);
