// Replay failures in the page's language. The replay modules fail with a
// `QwrTextError` where the tables word the failure (the detail of invalid
// replay data stays as written) and with a `QwrError` whose text is shown as
// it came.

import { translateFailure } from "@/platform/service-messages";

export const replayFailureText = (reason: unknown): string => translateFailure(reason);
