// The page's language for what the DMDATA records carry as simplified-Chinese
// text: telegram titles from the type table and the reading errors.

import { serviceMessageTranslator } from "@/platform/service-messages";
import zhCN from "@/i18n/tables/zh-CN";
import { DATE_TIME_WITH_SECONDS, formatDateTime, translateText, type TextKey } from "@/i18n/text-tables";
import { DMDATA_TELEGRAM_TYPES } from "@/dmdata/dmdata-types";

const ERROR_KEYS = Object.keys(zhCN).filter((key) => key.startsWith("dmdata.error."));

export const translateDmdataError = serviceMessageTranslator(ERROR_KEYS, zhCN);

export function dmdataTypeTitle(type: string): string {
  return DMDATA_TELEGRAM_TYPES[type] ? translateText(`dmdata.type.${type}` as TextKey) : type;
}

// A telegram's time in the interface locale, on the clock of the user's zone.
export function formatReportTime(iso: string | null): string {
  if (!iso) return translateText("dmdata.timeUnknown");
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return translateText("dmdata.timeUnknown");
  return formatDateTime(ms, DATE_TIME_WITH_SECONDS);
}

// An XML date-time ("2011-03-11T15:30:00+09:00") as the page's other times;
// any other value as it is.
const XML_DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/;

export function formatTelegramValue(text: string): string {
  return XML_DATE_TIME.test(text) && Number.isFinite(Date.parse(text)) ? formatReportTime(text) : text;
}
