// The program's own failures, named by their text key.
//
// A `TextError` carries the key and its parameters; its `message` is the
// simplified-Chinese text, so logs and callers that read `message` see the
// same words as before. A page shows the key in its own language.
//
// A failure kept in a record that crosses windows (a relayed answer, a
// mirrored state) travels as its `TextRef`: plain data, checked on arrival.

import zhCN from "./tables/zh-CN";
import { fillPlaceholders, isTextKey, translateText, type TextKey } from "./text-tables";

// Parameters are the values a text's placeholders show.
export type TextRefParameters = Readonly<Record<string, string | number>>;

export interface TextRef {
  readonly key: TextKey;
  readonly params?: TextRefParameters;
}

export class TextError extends Error implements TextRef {
  readonly key: TextKey;
  readonly params?: TextRefParameters;

  constructor(key: TextKey, params?: TextRefParameters) {
    super(fillPlaceholders(zhCN[key], params));
    this.name = "TextError";
    this.key = key;
    if (params !== undefined) this.params = params;
  }
}

const MAX_PARAMETERS = 8;
const MAX_PARAMETER_LENGTH = 2_048;

function isParameters(value: unknown): value is TextRefParameters {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const entries = Object.entries(value);
  return (
    entries.length <= MAX_PARAMETERS &&
    entries.every(([, parameter]) => (typeof parameter === "string" && parameter.length <= MAX_PARAMETER_LENGTH) || Number.isFinite(parameter))
  );
}

// A text reference as another window sent it: a known key and bounded parameters.
export function isTextRef(value: unknown): value is TextRef {
  if (typeof value !== "object" || value === null) return false;
  const { key, params } = value as { key?: unknown; params?: unknown };
  return isTextKey(key) && (params === undefined || isParameters(params));
}

// The plain-data form of a failure of ours, for a record that crosses windows; null for any other reason.
export function textRefOf(reason: unknown): TextRef | null {
  if (reason instanceof TextError) return reason.params === undefined ? { key: reason.key } : { key: reason.key, params: reason.params };
  return isTextRef(reason) ? reason : null;
}

// A failure of ours (an error or its plain-data form) in the page's language; null for any other reason.
export function ownFailureText(reason: unknown): string | null {
  const text = textRefOf(reason);
  return text === null ? null : translateText(text.key, text.params);
}

// The simplified-Chinese text of a reference: what its `TextError` says as `message`.
export function simplifiedText(text: TextRef): string {
  return fillPlaceholders(zhCN[text.key], text.params);
}
