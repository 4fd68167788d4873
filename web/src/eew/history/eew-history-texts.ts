// The archive's messages in the page's language. The archive modules and the
// history request fail with simplified-Chinese texts (and the back end with
// its own fixed ones); a known text is shown translated, any other as it came.

import { serviceMessageTranslator, translateServiceMessage } from "@/platform/service-messages";
import { translateText } from "@/i18n/text-tables";
import zhCN from "@/i18n/tables/zh-CN";

const FIXED_KEYS = [
  "eewHistory.error.invalidList",
  "eewHistory.error.invalidEventId",
  "eewHistory.error.invalidEvent",
  "eewHistory.error.noRaw",
  "eewHistory.error.noIssues",
  "eewHistory.error.noAnchor",
  "eewHistory.error.noFrames",
];

const fixed = serviceMessageTranslator(FIXED_KEYS, zhCN);
const QUERY_FAILED = /^历史 EEW 查询失败（(.{1,80})）$/;

export function eewHistoryMessageText(message: string): string {
  const failed = QUERY_FAILED.exec(message);
  if (failed) return translateText("eewHistory.error.queryFailed", { status: failed[1] });
  const known = fixed(message);
  return known !== message ? known : translateServiceMessage(message);
}
