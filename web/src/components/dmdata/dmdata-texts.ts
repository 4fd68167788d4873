// The page's language for what the DMDATA records carry as simplified-Chinese
// text: telegram titles from the type table and the reading errors.

import { serviceMessageTranslator } from "@/i18n/service-messages";
import zhCN from "@/i18n/tables/zh-CN";
import { translateText, type TextKey } from "@/i18n/text-tables";
import { DMDATA_TELEGRAM_TYPES } from "@/dmdata/dmdata-types";

const ERROR_KEYS = Object.keys(zhCN).filter((key) => key.startsWith("dmdata.error."));

export const translateDmdataError = serviceMessageTranslator(ERROR_KEYS, zhCN);

export function dmdataTypeTitle(type: string): string {
  return DMDATA_TELEGRAM_TYPES[type] ? translateText(`dmdata.type.${type}` as TextKey) : type;
}

export function formatReportTime(iso: string | null): string {
  if (!iso) return translateText("dmdata.timeUnknown");
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return translateText("dmdata.timeUnknown");
  const date = new Date(ms);
  const pad = (value: number) => String(value).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}
