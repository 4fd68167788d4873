// The archive's failures in the page's language: the archive's own (each a
// `TextError`), the back end's failed query, which names the service's status
// ("历史 EEW 查询失败（503 Service Unavailable）"), and its other fixed answers;
// any other text as it came.

import { translateFailure } from "@/platform/service-messages";
import { TextError } from "@/i18n/text-error";
import { translateText } from "@/i18n/text-tables";

const BACK_END_QUERY_FAILED = /^历史 EEW 查询失败（(.{1,80})）$/;

export function eewHistoryFailureText(reason: unknown): string {
  const message = reason instanceof Error ? reason.message : typeof reason === "string" ? reason : "";
  const failed = reason instanceof TextError ? null : BACK_END_QUERY_FAILED.exec(message);
  if (failed) return translateText("eewHistory.error.queryFailed", { status: failed[1] });
  return translateFailure(reason);
}
