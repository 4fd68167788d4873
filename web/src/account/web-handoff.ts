// Hand-off of the signed-in session to the account website.
//
// Contract (`startWebHandoff`): with a session, POST start; both tokens must be
// 43 letters, digits, "_" or "-" (INVALID_HANDOFF); the account site's desktop
// login page opens in the default browser with "#launch=<launch token>"; then
// approve is posted every 1.2 s, for at most 90 s, until it answers approved
// (HANDOFF_EXPIRED after that). A session change meanwhile gives
// SESSION_CHANGED, a failed request HANDOFF_UNAVAILABLE, no session
// SESSION_REQUIRED. Each request times out after 10 s. Time comes from `now`
// and waits from `wait`, so tests run the 90 s in no time.

import { accountRequest } from "./account-api";
import { delay } from "@/platform/timers";

export const INVALID_HANDOFF = "Invalid handoff";
export const HANDOFF_EXPIRED = "Web login expired";
export const SESSION_CHANGED = "Session changed";
const HANDOFF_UNAVAILABLE = "Web login unavailable";
const SESSION_REQUIRED = "Session required";
const HANDOFF_INTERVAL_MS = 1_200;
const HANDOFF_LIMIT_MS = 90_000;
const HANDOFF_REQUEST_TIMEOUT_MS = 10_000;

const HANDOFF_TOKEN = /^[A-Za-z0-9_-]{43}$/;

interface HandoffDeps {
  token(): string | null;
  openSite(url: string): Promise<void>;
  siteBase: string;
  now?: () => number;
  wait?: (ms: number) => Promise<void>;
}

export async function startWebHandoff(deps: HandoffDeps): Promise<void> {
  const now = deps.now ?? Date.now;
  const wait = deps.wait ?? ((ms: number) => delay(ms));
  const token = deps.token();
  if (!token) throw new Error(SESSION_REQUIRED);
  const post = async <T>(path: string, body: unknown): Promise<T> => {
    try {
      return await accountRequest<T>(`/v1/account/web-login/${path}`, { method: "POST", body, token, timeoutMs: HANDOFF_REQUEST_TIMEOUT_MS });
    } catch {
      throw new Error(HANDOFF_UNAVAILABLE);
    }
  };
  const started = await post<{ launchToken?: unknown; approvalToken?: unknown } | null>("start", {});
  const launch = started?.launchToken;
  const approval = started?.approvalToken;
  if (typeof launch !== "string" || typeof approval !== "string" || !HANDOFF_TOKEN.test(launch) || !HANDOFF_TOKEN.test(approval)) {
    throw new Error(INVALID_HANDOFF);
  }
  if (deps.token() !== token) throw new Error(SESSION_CHANGED);
  await deps.openSite(`${deps.siteBase.replace(/\/+$/, "")}/desktop-login#launch=${launch}`);
  const deadline = now() + HANDOFF_LIMIT_MS;
  for (;;) {
    if (deps.token() !== token) throw new Error(SESSION_CHANGED);
    const answer = await post<{ approved?: unknown } | null>("approve", { approvalToken: approval });
    if (deps.token() !== token) throw new Error(SESSION_CHANGED);
    if (answer?.approved === true) return;
    if (now() + HANDOFF_INTERVAL_MS > deadline) throw new Error(HANDOFF_EXPIRED);
    await wait(HANDOFF_INTERVAL_MS);
  }
}
