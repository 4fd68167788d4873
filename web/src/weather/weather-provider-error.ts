// The one failure type of the weather providers: a code of the weather API and
// whether trying again later may help. Everything else a provider throws is
// turned into one of these by the weather service.

import type { ApiErrorCode } from "./weather-records";

export class WeatherProviderError extends Error {
  readonly code: ApiErrorCode;
  readonly retryable: boolean;

  constructor(code: ApiErrorCode, message: string, retryable: boolean) {
    super(message);
    this.name = "WeatherProviderError";
    this.code = code;
    this.retryable = retryable;
  }
}

const REQUEST_CANCELLED = "Request cancelled";

// The rejection of a cancelled request: a DOMException named "AbortError", as
// fetch gives, carrying the program's own message.
export function abortError(): DOMException {
  return new DOMException(REQUEST_CANCELLED, "AbortError");
}

export function isAbortError(error: unknown): boolean {
  return (
    (error instanceof DOMException && error.name === "AbortError") ||
    (error instanceof Error && error.name === "AbortError")
  );
}
