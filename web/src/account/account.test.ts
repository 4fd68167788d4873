import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__QUORVEL_CONFIG__ = { "page-maker-service": "http://127.0.0.1:8787" };
});

import { createPinia, setActivePinia } from "pinia";
import { installFakeBackend, removeFakeBackend, type FakeBackend } from "@/platform/testing/fake-backend";
import { resetAppPreferencesCache, getAppPreferences, updateUiPreferences } from "@/preferences/app-preferences";
import { CLEAR_FAILED, RESTORE_UNVERIFIED, useAccountStore } from "@/stores/account";
import { accountRequest, accountServiceBase, INSECURE_ACCOUNT_SERVICE } from "./account-api";
import { avatarSource, scaledSize, sniffImage } from "./avatar";
import { LOGIN_CANCELLED, saveSessionToken } from "./session-token";
import { startWebHandoff, HANDOFF_EXPIRED, INVALID_HANDOFF, SESSION_CHANGED } from "./web-handoff";
import { deferred, scriptService, type ScriptedService } from "./testing/scripted-service";
import { bodyPreview } from "./announcement-page";

const TOKEN_A = "A".repeat(43);
const TOKEN_B = "B".repeat(43);
const USER = { id: "u1", qid: "10001", displayName: "小雀", email: "bird@example.com", avatarDataUrl: null, createdAt: "2026-01-02T03:04:05Z", sessionLifetimeDays: 30 };
const MARKER = "quorvel.account.credential-revoked.v1";

let service: ScriptedService;
let backend: FakeBackend | null = null;

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  resetAppPreferencesCache();
  setActivePinia(createPinia());
  service = scriptService();
});

afterEach(() => {
  service.restore();
  removeFakeBackend();
  backend = null;
  vi.useRealTimers();
});

describe("account service requests", () => {
  it.each([
    ["https://api.example.com", true],
    ["http://127.0.0.1:8787", true],
    ["http://localhost:9000/", true],
    ["http://api.example.com", false],
    ["http://127.0.0.2", false],
    ["ftp://localhost", false],
    ["not a url", false],
  ])("%s is usable: %s", (base, usable) => {
    if (usable) expect(accountServiceBase(base)).toBe(base.replace(/\/+$/, ""));
    else expect(() => accountServiceBase(base)).toThrow(INSECURE_ACCOUNT_SERVICE());
  });

  it("retries a GET once after a network failure, never a POST, and names the status when the service gives no message", async () => {
    service.on("GET /v1/account/me", "network", { body: { user: USER } });
    await expect(accountRequest("/v1/account/me", { token: TOKEN_A })).resolves.toEqual({ user: USER });
    expect(service.of("GET /v1/account/me")).toHaveLength(2);
    expect(service.log[0]!.headers.authorization).toBe(`Bearer ${TOKEN_A}`);
    expect(service.log[0]!.headers["x-quorvel-app-version"]).toMatch(/^\d+\.\d+/);

    service.on("POST /v1/account/logout", "network");
    await expect(accountRequest("/v1/account/logout", { method: "POST", token: TOKEN_A })).rejects.toThrow("Network request failed");
    expect(service.of("POST /v1/account/logout")).toHaveLength(1);

    service.on("PUT /v1/account/settings", { status: 502, raw: "<html>bad gateway</html>" });
    await expect(accountRequest("/v1/account/settings", { method: "PUT", body: {} })).rejects.toThrow("Quorvel API request failed (502)");
    service.on("POST /v1/account/login", { status: 400, body: { error: "密码错误" } });
    await expect(accountRequest("/v1/account/login", { method: "POST", body: {} })).rejects.toThrow("密码错误");
  });
});

describe("sign-in and the token", () => {
  it("of two quick sign-ins the first fails with the cancel text and is signed out on the service; the second's token is stored", async () => {
    backend = installFakeBackend({ commands: { save_account_session_token: { value: null }, load_account_session_token: { value: null } } });
    const first = deferred();
    service.on(
      "POST /v1/account/login",
      async () => {
        await first.promise;
        return { body: { token: TOKEN_A, user: USER } };
      },
      { body: { token: TOKEN_B, user: { ...USER, displayName: "第二" } } },
    );
    service.on("POST /v1/account/logout", { body: { success: true } });
    const account = useAccountStore();
    const one = account.login("bird@example.com", "password-1");
    const two = account.login("bird@example.com", "password-2");
    await vi.waitFor(() => expect(service.of("POST /v1/account/login")).toHaveLength(2));
    first.resolve();
    const results = await Promise.allSettled([one, two]);
    expect(results[0]).toMatchObject({ status: "rejected", reason: new Error(LOGIN_CANCELLED) });
    expect(results[1]!.status).toBe("fulfilled");
    expect(account.user?.displayName).toBe("第二");
    expect(account.currentToken()).toBe(TOKEN_B);
    // The overtaken sign-in never wrote its token.
    expect(backend.callsOf("save_account_session_token")).toEqual([{ token: TOKEN_B }]);
    await vi.waitFor(() => expect(service.of("POST /v1/account/logout").map((request) => request.headers.authorization)).toEqual([`Bearer ${TOKEN_A}`]));
  });

  it("of two saves asked for together, the first fails with the cancel text and the second stays", async () => {
    const fake = installFakeBackend({ commands: { save_account_session_token: { value: null } } });
    localStorage.setItem(MARKER, "1");
    const results = await Promise.allSettled([saveSessionToken(TOKEN_A), saveSessionToken(TOKEN_B)]);
    expect(results.map((result) => result.status)).toEqual(["rejected", "fulfilled"]);
    expect((results[0] as PromiseRejectedResult).reason).toEqual(new Error(LOGIN_CANCELLED));
    expect(fake.callsOf("save_account_session_token")).toEqual([{ token: TOKEN_A }, { token: TOKEN_B }]);
    expect(localStorage.getItem(MARKER)).toBeNull();
  });

  it("a failed save leaves nobody signed in and ends the new session on the service", async () => {
    installFakeBackend({ commands: { save_account_session_token: { error: "无法保存系统账号凭据" } } });
    service.on("POST /v1/account/login", { body: { token: TOKEN_A, user: USER } });
    service.on("POST /v1/account/logout", { body: { success: true } });
    const account = useAccountStore();
    await expect(account.login("bird@example.com", "password-1")).rejects.toThrow("无法保存系统账号凭据");
    expect(account.user).toBeNull();
    expect(account.currentToken()).toBeNull();
    await vi.waitFor(() => expect(service.of("POST /v1/account/logout")).toHaveLength(1));
  });

  it.each([
    ["unreachable", ["network", "network"], "signed in", RESTORE_UNVERIFIED],
    ["401", [{ status: 401, body: { error: "登录已过期" } }], "signed out", "登录已过期"],
    ["403", [{ status: 403 }], "signed out", "Quorvel API request failed (403)"],
  ] as const)("restoring with /me %s keeps or drops the session", async (_name, answers, outcome, message) => {
    backend = installFakeBackend({ commands: { load_account_session_token: { value: TOKEN_A }, clear_account_session_token: { value: null } } });
    service.on("GET /v1/account/me", ...(answers as unknown as Parameters<ScriptedService["on"]>[1][]));
    const account = useAccountStore();
    await account.initialize();
    expect(account.error).toBe(message);
    if (outcome === "signed in") {
      expect(account.currentToken()).toBe(TOKEN_A);
      expect(backend.callsOf("clear_account_session_token")).toHaveLength(0);
      // Checked again later: a second initialize asks the service again.
      service.on("GET /v1/account/me", { body: { user: USER } });
      await account.initialize();
      expect(account.user?.id).toBe("u1");
      expect(account.error).toBeNull();
    } else {
      expect(account.user).toBeNull();
      expect(account.currentToken()).toBeNull();
      expect(backend.callsOf("clear_account_session_token")).toHaveLength(1);
    }
  });

  it("signing out while the back end cannot clear: signed out at once, the marker kept, and the next start clears first", async () => {
    backend = installFakeBackend({
      commands: {
        load_account_session_token: { value: TOKEN_A },
        clear_account_session_token: [{ error: "无法清除系统账号凭据" }, { value: null }],
      },
    });
    service.on("GET /v1/account/me", { body: { user: USER } });
    service.on("POST /v1/account/logout", "network");
    const account = useAccountStore();
    await account.initialize();
    expect(account.user?.id).toBe("u1");
    const done = account.logout();
    expect(account.user).toBeNull();
    expect(account.currentToken()).toBeNull();
    await done;
    expect(account.error).toBe(CLEAR_FAILED);
    expect(localStorage.getItem(MARKER)).toBe("1");

    // The next start: the marker makes the load clear before it reads.
    setActivePinia(createPinia());
    backend.answer("load_account_session_token", { value: null });
    const next = useAccountStore();
    await next.initialize();
    const order = backend.calls.filter((call) => call.kind === "invoke").map((call) => call.name);
    expect(order.slice(-2)).toEqual(["clear_account_session_token", "load_account_session_token"]);
    expect(localStorage.getItem(MARKER)).toBeNull();
    expect(next.user).toBeNull();
  });

  it("changing the password signs out locally", async () => {
    installFakeBackend({ commands: { load_account_session_token: { value: TOKEN_A }, clear_account_session_token: { value: null } } });
    service.on("GET /v1/account/me", { body: { user: USER } });
    service.on("PATCH /v1/account/password", { body: { success: true } });
    const account = useAccountStore();
    await account.initialize();
    await account.changePassword("old-password", "new-password");
    expect(account.user).toBeNull();
    expect(JSON.parse(service.of("PATCH /v1/account/password")[0]!.body!)).toEqual({ currentPassword: "old-password", newPassword: "new-password" });
  });

  it("a Web Preview token left in local storage moves to session storage", async () => {
    localStorage.setItem("quorvel.account.session-token.v1", TOKEN_A);
    service.on("GET /v1/account/me", { body: { user: USER } });
    const account = useAccountStore();
    await account.initialize();
    expect(sessionStorage.getItem("quorvel.account.session-token.v1")).toBe(TOKEN_A);
    expect(localStorage.getItem("quorvel.account.session-token.v1")).toBeNull();
    expect(account.user?.id).toBe("u1");
  });
});

describe("avatar", () => {
  const hex = "0123456789abcdef".repeat(4);
  const base = "http://127.0.0.1:8787";
  it.each([
    [`/v1/account/avatars/${hex}`, { kind: "path", path: `/v1/account/avatars/${hex}` }],
    [`${base}/v1/account/avatars/${hex}`, { kind: "path", path: `/v1/account/avatars/${hex}` }],
    [`http://evil.example/v1/account/avatars/${hex}`, null],
    [`//evil.example/v1/account/avatars/${hex}`, null],
    [`/v1/account/avatars/${hex.toUpperCase()}`, null],
    [`/v1/account/avatars/${hex}?x=1`, null],
    [`/v1/account/avatars/${hex}#x`, null],
    [`/v1/account/avatars/../avatars/${hex}`, null],
    [`/v1/account/avatars/${hex}0`, null],
    ["data:image/png;base64,iVBORw0KGgo=", { kind: "data", url: "data:image/png;base64,iVBORw0KGgo=" }],
    ["data:image/svg+xml;base64,PHN2Zz4=", null],
    ["javascript:alert(1)", null],
  ])("%s", (value, expected) => {
    expect(avatarSource(value, base)).toEqual(expected);
  });

  it("tells pictures by their bytes and scales the longer side to 512", () => {
    expect(sniffImage(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))).toBe("image/png");
    expect(sniffImage(new Uint8Array([0xff, 0xd8, 0xff, 0xe0]))).toBe("image/jpeg");
    expect(sniffImage(new TextEncoder().encode("RIFF\0\0\0\0WEBPVP8 "))).toBe("image/webp");
    expect(sniffImage(new TextEncoder().encode("<svg></svg>"))).toBeNull();
    expect(scaledSize(2048, 1024)).toEqual({ width: 512, height: 256 });
    expect(scaledSize(300, 200)).toEqual({ width: 300, height: 200 });
  });

  it("a signed-in user whose avatar is on another host keeps the letter avatar and nothing is fetched there", async () => {
    installFakeBackend({ commands: { load_account_session_token: { value: TOKEN_A } } });
    service.on("GET /v1/account/me", { body: { user: { ...USER, avatarDataUrl: `http://evil.example/v1/account/avatars/${hex}` } } });
    const account = useAccountStore();
    await account.initialize();
    expect(account.user?.id).toBe("u1");
    expect(account.avatarUrl).toBeNull();
    expect(service.log.map((request) => request.path)).toEqual(["/v1/account/me"]);
  });
});

describe("web hand-off", () => {
  const launch = "L".repeat(43);
  const approval = "P".repeat(43);
  function clock() {
    let now = 0;
    return { now: () => now, wait: async (ms: number) => void (now += ms) };
  }

  it("polls approve every 1.2 s and gives up at 90 s", async () => {
    service.on("POST /v1/account/web-login/start", { body: { launchToken: launch, approvalToken: approval } });
    service.on("POST /v1/account/web-login/approve", { body: { approved: false } });
    const opened: string[] = [];
    const time = clock();
    await expect(
      startWebHandoff({ token: () => TOKEN_A, openSite: async (url) => void opened.push(url), siteBase: "https://account.example", ...time }),
    ).rejects.toThrow(HANDOFF_EXPIRED);
    expect(opened).toEqual([`https://account.example/desktop-login#launch=${launch}`]);
    // Asked at 0, 1.2, ..., 90 s.
    expect(service.of("POST /v1/account/web-login/approve")).toHaveLength(76);
    expect(JSON.parse(service.of("POST /v1/account/web-login/approve")[0]!.body!)).toEqual({ approvalToken: approval });
  });

  it.each([
    ["a short launch token", { launchToken: "abc", approvalToken: approval }, INVALID_HANDOFF],
    ["a launch token with a slash", { launchToken: `${"x".repeat(42)}/`, approvalToken: approval }, INVALID_HANDOFF],
    ["no approval token", { launchToken: launch }, INVALID_HANDOFF],
  ])("refuses %s", async (_name, answer, message) => {
    service.on("POST /v1/account/web-login/start", { body: answer });
    const opened: string[] = [];
    await expect(startWebHandoff({ token: () => TOKEN_A, openSite: async (url) => void opened.push(url), siteBase: "https://a.example", ...clock() })).rejects.toThrow(message);
    expect(opened).toEqual([]);
  });

  it("stops when the session changes", async () => {
    service.on("POST /v1/account/web-login/start", { body: { launchToken: launch, approvalToken: approval } });
    service.on("POST /v1/account/web-login/approve", { body: { approved: false } });
    let token = TOKEN_A;
    const time = clock();
    const wait = async (ms: number) => {
      await time.wait(ms);
      token = TOKEN_B;
    };
    await expect(startWebHandoff({ token: () => token, openSite: async () => {}, siteBase: "https://a.example", now: time.now, wait })).rejects.toThrow(SESSION_CHANGED);
  });
});

describe("cloud sync", () => {
  const CLOUD_AT = "2026-12-10T00:00:00.000Z";

  async function signedIn(cloud: { settings: unknown; updatedAt: string | null }) {
    installFakeBackend({ commands: { load_account_session_token: { value: TOKEN_A } } });
    service.on("GET /v1/account/me", { body: { user: USER } });
    service.on("GET /v1/account/sync/settings", { body: cloud });
    service.on("PUT /v1/account/sync/settings", (request) => ({ body: { settings: JSON.parse(request.body!), updatedAt: "2026-12-11T00:00:00.000Z" } }));
    removeFakeBackend();
    sessionStorage.setItem("quorvel.account.session-token.v1", TOKEN_A);
    const account = useAccountStore();
    await account.initialize();
    return account;
  }

  it("a default installation takes the account's cloud settings without asking", async () => {
    const account = await signedIn({ settings: { ui: { sidebarDisplayMode: "compact" } }, updatedAt: CLOUD_AT });
    await account.synchronizeCloudSettings();
    expect(account.syncConflict).toBeNull();
    expect(account.syncError).toBeNull();
    const record = await getAppPreferences();
    expect(record.ui.sidebarDisplayMode).toBe("compact");
    expect(record.accountSyncUpdatedAt).toBe(CLOUD_AT);
    expect(service.of("PUT /v1/account/sync/settings")).toHaveLength(0);
  });

  it("changes on both sides open a conflict; postponing changes neither side", async () => {
    const account = await signedIn({ settings: { ui: { sidebarDisplayMode: "compact" } }, updatedAt: "2026-01-01T00:00:00.000Z" });
    await updateUiPreferences({ showFaultZones: true });
    const before = await getAppPreferences();
    await account.synchronizeCloudSettings();
    expect(account.syncConflict).toMatchObject({ cloudUpdatedAt: "2026-01-01T00:00:00.000Z" });
    account.postponeConflict();
    expect(account.conflictPostponed).toBe(true);
    expect(await getAppPreferences()).toEqual(before);
    expect(service.of("PUT /v1/account/sync/settings")).toHaveLength(0);
    // Choosing the local side afterwards uploads it.
    await account.uploadLocalSettings();
    expect(service.of("PUT /v1/account/sync/settings")).toHaveLength(1);
    expect(JSON.parse(service.of("PUT /v1/account/sync/settings")[0]!.body!).ui.showFaultZones).toBe(true);
  });

  it("an account without cloud settings gets the local ones", async () => {
    const account = await signedIn({ settings: {}, updatedAt: null });
    await account.synchronizeCloudSettings();
    expect(service.of("PUT /v1/account/sync/settings")).toHaveLength(1);
    expect(account.lastSyncAt).toBe("2026-12-11T00:00:00.000Z");
  });
});

describe("inbox rows", () => {
  it.each([
    ["short", "short"],
    ["a".repeat(90), "a".repeat(90)],
    ["a".repeat(91), `${"a".repeat(90)}…`],
    ["地".repeat(100), `${"地".repeat(90)}…`],
    ["line one\nline two", "line one line two"],
  ])("%s", (body, preview) => {
    expect(bodyPreview(body)).toBe(preview);
  });
});
