// The station feeds' user-visible texts, typed by their text-table keys (the
// simplified Chinese family files define them; other languages follow).
import { translateText } from "@/i18n/text-tables";
import type mapPage from "@/i18n/tables/zh-CN/mapPage";
import type stationFeeds from "@/i18n/tables/zh-CN/stationFeeds";

type StationFeedTextKey = keyof typeof stationFeeds | keyof typeof mapPage;

export function stationFeedText(key: StationFeedTextKey, values?: Record<string, string | number>): string {
  return translateText(key, values);
}
