// The intelligence section's form: the checks before saving and the record
// sent to the back end. The token is sent only when typed (trimmed) or when
// its removal is marked (null); otherwise the stored one is kept.

import type { IntelligenceSetupInput } from "@/platform/contracts";

export const DEEPSEEK_DEFAULT_BASE_URL = "https://api.deepseek.com";
export const DEEPSEEK_DEFAULT_MODEL = "deepseek-flash";

type SetupFormProblem = "blank" | "invalidAddress" | "notHttps";

interface SetupForm {
  token: string;
  removeToken: boolean;
  baseUrl: string;
  model: string;
}

export function setupFormProblem(form: SetupForm): SetupFormProblem | null {
  const baseUrl = form.baseUrl.trim();
  if (baseUrl === "" || form.model.trim() === "") return "blank";
  let url: URL;
  try {
    url = new URL(baseUrl);
  } catch {
    return "invalidAddress";
  }
  if (url.protocol === "https:") return null;
  if (url.protocol === "http:" && (url.hostname === "localhost" || url.hostname === "127.0.0.1")) return null;
  return url.protocol === "http:" ? "notHttps" : "invalidAddress";
}

export function setupInput(form: SetupForm): IntelligenceSetupInput {
  const input: IntelligenceSetupInput = { baseUrl: form.baseUrl.trim(), model: form.model.trim() };
  const token = form.token.trim();
  if (form.removeToken) return { apiToken: null, ...input };
  if (token !== "") return { apiToken: token, ...input };
  return input;
}
