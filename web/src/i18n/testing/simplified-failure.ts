// A failure as its simplified-Chinese words, for tests that check them byte for byte.

import { simplifiedText, textRefOf } from "../text-error";

export function simplifiedFailure(failure: unknown): string | null {
  const own = textRefOf(failure);
  if (own !== null) return simplifiedText(own);
  return typeof failure === "string" ? failure : null;
}
