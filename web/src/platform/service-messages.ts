// Messages that reach the page as fixed texts of the back end (its command
// errors, in simplified Chinese or English) or of a local service are shown in
// the page's language when they are one of the known texts below; any other
// text is shown as it arrived.

import { commandTable } from "@/platform/commands";
import { translateText, type TextKey } from "../i18n/text-tables";
import zhCN from "../i18n/tables/zh-CN";

// Every fixed text the back end answers a page's command with, and the key it
// is shown by. A text ending in ": " is a prefix: the back end adds a detail
// (a path or the system's reason), which is shown as sent after the
// translated words.
export const SERVICE_MESSAGES: ReadonlyMap<string, TextKey> = new Map<string, TextKey>([
  ["本机服务只允许主窗口访问", "serviceError.localMainOnly"],
  ["Desktop window required", "serviceError.desktopWindowRequired"],
  ["Outside J-SHIS coverage", "serviceError.jshisOutside"],
  ["J-SHIS unavailable", "serviceError.jshisUnavailable"],
  ["J-SHIS response too large", "serviceError.jshisTooLarge"],
  ["Invalid J-SHIS response", "serviceError.jshisInvalid"],
  ["Outside USGS Vs30 coverage", "serviceError.usgsOutside"],
  ["USGS response too large", "serviceError.usgsTooLarge"],
  ["Invalid JMA earthquake filename", "serviceError.jmaFileInvalid"],
  ["JMA response too large", "serviceError.jmaTooLarge"],
  ["History query too long", "serviceError.historyQueryTooLong"],
  ["Invalid history path", "serviceError.historyPathInvalid"],
  ["History response too large", "serviceError.historyTooLarge"],
  ["EQLevel client unavailable", "serviceError.eqLevelUnavailable"],
  ["EQLevel response too large", "serviceError.eqLevelTooLarge"],
  ["请先绑定和风天气", "serviceError.weatherBindingRequired"],
  ["和风接口配置无效", "serviceError.weatherConfigInvalid"],
  ["无法清除本机天气凭据", "serviceError.weatherCredentialClearFailed"],
  ["请在桌面应用中配置本机天气", "serviceError.weatherDesktopOnly"],
  ["天气请求参数过长", "serviceError.weatherRequestTooLong"],
  ["请求已取消", "serviceError.requestCancelled"],
  ["本机请求繁忙", "serviceError.requestBusy"],
  ["本机雀维智能配置服务暂不可用", "serviceError.intelligenceSetupUnavailable"],
  ["只有主窗口可以请求云端语音。", "serviceError.cloudSpeechMainOnly"],
  ["Invalid audio request", "serviceError.audioRequestInvalid"],
  ["Audio device timed out", "serviceError.audioDeviceTimeout"],
  ["Too many concurrent audio requests", "serviceError.audioTooMany"],
  ["Invalid feed subscription", "serviceError.feedSubscriptionInvalid"],
  ["Only the main window can open developer settings", "serviceError.developerSettingsMainOnly"],
  ["Only the main window can open settings", "serviceError.settingsMainOnly"],
  ["Main webview closed", "serviceError.mainViewClosed"],
  ["Only the main window can open the EEW test tool", "serviceError.eewTestMainOnly"],
  ["Only the main window can focus the test map", "serviceError.testMapMainOnly"],
  ["无法授权当前壁纸文件", "serviceError.wallpaperGrantFailed"],
  ["桌面壁纸只能在 Windows 客户端中读取。", "serviceError.wallpaperWindowsOnly"],
  ["当前预览环境不支持内存统计", "serviceError.memoryUnsupported"],
  ["main window is unavailable", "serviceError.mainWindowUnavailable"],
  ["该窗口无权访问账号凭据", "serviceError.accountForbidden"],
  ["系统中保存的账号凭据无效，请重新登录", "serviceError.accountInvalid"],
  ["无法读取系统账号凭据，请检查系统凭据服务", "serviceError.accountReadFailed"],
  ["无法打开系统凭据存储", "serviceError.accountStoreUnavailable"],
  ["账号凭据格式无效", "serviceError.accountFormatInvalid"],
  ["无法保存系统账号凭据", "serviceError.accountSaveFailed"],
  ["无法清除系统账号凭据", "serviceError.accountClearFailed"],
  ["返回应用失败，请重试", "serviceError.lightweightExitFailed"],
  ["miniSEED 回放需要桌面端的本地解码器。", "serviceError.miniseedDesktopOnly"],
  ["miniSEED input exceeds local replay limit", "serviceError.miniseedTooLarge"],
  ["empty miniSEED file", "serviceError.miniseedEmpty"],
  ["invalid miniSEED length", "serviceError.miniseedLengthInvalid"],
  ["invalid record size", "serviceError.miniseedRecordSizeInvalid"],
  ["truncated miniSEED record", "serviceError.miniseedTruncated"],
  ["too many miniSEED samples", "serviceError.miniseedTooManySamples"],
  ["station XML too large", "serviceError.stationXmlTooLarge"],
  ["station XML identity does not match replay metadata", "serviceError.stationXmlMismatch"],
  ["unsupported channel or mismatched miniSEED station identity", "serviceError.miniseedChannelMismatch"],
  ["station reaction batch too large", "serviceError.stationReactionsTooLarge"],
  ["unable to locate log directory: ", "serviceError.logDirectoryLocateFailed"],
  ["unable to prepare log directory: ", "serviceError.logDirectoryPrepareFailed"],
  // Shared with the speech engine's own texts.
  ["云端 TTS 需要在桌面 App 中测试。", "speechError.desktopOnly"],
  ["云端语音免费额度或请求频率已达上限，请稍后重试。", "speechError.quota"],
]);

// Fixed texts the back end sends that stay as sent, and why.
//
// Only the texts a command declares among its errors (the command table) are
// listed here. The back end's other texts (station XML import and miniSEED
// decoding details, cloud speech stream failures, map image, mDNS and update
// download failures) arrive inside status records or carry a detail built at
// run time; they are shown as sent until the page that shows them lists them.
export const SERVICE_MESSAGES_AS_SENT: ReadonlyMap<string, string> = new Map([
  // The DMDATA client answers snake_case codes, not sentences: the same codes
  // fill its status's error field, and the DMDATA settings compare them and
  // word each one themselves.
  ...commandTable.dmdata_request.errors.map((code) => [code, "DMDATA client code, worded by the DMDATA settings"] as const),
  // The notification permission answer is a code the page compares against.
  ["permission-denied", "notification permission code, compared by the page"],
]);

const servicePrefixes = [...SERVICE_MESSAGES].filter(([text]) => text.endsWith(": "));

// A back-end answer in the page's language; any other text is shown as it arrived.
export function translateServiceMessage(message: string | null | undefined): string {
  if (!message) return "";
  const key = SERVICE_MESSAGES.get(message);
  if (key !== undefined) return translateText(key);
  for (const [prefix, prefixKey] of servicePrefixes) {
    if (message.startsWith(prefix)) return translateText(prefixKey, { detail: message.slice(prefix.length) });
  }
  return message;
}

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
