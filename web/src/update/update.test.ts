import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__QUORVEL_CONFIG__ = { "page-maker-service": "http://127.0.0.1:8787" };
});

import { createPinia, setActivePinia } from "pinia";
import { nextTick } from "vue";
import { deferred, scriptService, type ScriptedService } from "@/account/testing/scripted-service";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { setWindowRole, installMainWindowRelay } from "@/platform/window-role";
import { useAccountStore } from "@/stores/account";
import {
  checkForUpdate,
  installAppUpdate,
  progressPercent,
  readVersionControlRecord,
  UPDATE_CHECK_UNAVAILABLE,
  UPDATE_PACKAGE_INCOMPLETE,
  UPDATE_RECORD_INVALID,
  type VersionControlRecord,
} from "./update-client";
import { createAboutUpdateFlow } from "./about-update";
import { useUpdateStore } from "./update-store";
import { compareVersions, formatVersionLabel, isVersionNewer, normalizeVersion, parseVersion, releaseChannel } from "./versions";

const SHA = "ab".repeat(32);
const record = (extra: Partial<VersionControlRecord> = {}): VersionControlRecord => ({
  allowedVersions: ["1.0.12-beta.1"],
  latestVersion: "1.0.12-beta.2",
  updateUrl: "https://downloads.example.com/quorvel-1.0.12-beta.2.exe",
  updateSha256: SHA,
  updatedAt: "2026-12-10T08:00:00Z",
  ...extra,
});

let service: ScriptedService;

// A Linux desktop whose back end answers the install with `install`.
const linuxBackend = (install: { value: null } | { error: string }) =>
  installFakeBackend({
    commands: {
      get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } },
      install_app_update: install,
    },
  });

beforeEach(() => {
  setActivePinia(createPinia());
  setWindowRole("main");
  service = scriptService();
});

afterEach(() => {
  service.restore();
  removeFakeBackend();
  installMainWindowRelay("settings", null);
  vi.useRealTimers();
});

describe("version forms", () => {
  it.each([
    ["1.0.12-beta.2", "1.0.12-beta.1", 1],
    ["1.0.12-rc.1", "1.0.12-beta.9", 1],
    ["1.0.12", "1.0.12-rc.3", 1],
    ["v1.0.13", "1.0.12", 1],
    ["1.0.12-beta.10", "1.0.12-beta.9", 1],
    ["1.0.12-alpha.3", "1.0.12-dev.9", 1],
    ["1.0.12-Beta_03", "1.0.12-beta.3", 0],
    ["alpha7", "1.0.0-alpha.7", 0],
    ["1.0.12-beta.1", "1.0.13", -1],
    // Neither parses: the normalised texts compare.
    ["next", "later", 1],
    ["Next", "next", 0],
  ])("%s against %s compares %d", (left, right, expected) => {
    expect(compareVersions(left, right)).toBe(expected);
    expect(compareVersions(right, left)).toBe(-expected || 0);
  });

  it.each([
    ["alpha7", "1.0.0-alpha.7"],
    ["ALPHA-07", "1.0.0-alpha.7"],
    ["alpha 0", "1.0.0-alpha.0"],
    ["1.0.12-Beta_03", "1.0.12-beta.3"],
    ["01.002.0012-RC 2", "1.2.12-rc.2"],
    ["  v1.0.13 ", "1.0.13"],
    ["1.0.12-beta3", "1.0.12-beta.3"],
    ["vNext", "vnext"],
    ["V1.0.0", "v1.0.0"],
    ["1.0.12-dev.4", "1.0.12-dev.4"],
  ])("%j normalises to %j", (text, expected) => {
    expect(normalizeVersion(text)).toBe(expected);
  });

  it.each([
    ["1.0.12", { major: 1, minor: 0, patch: 12, tag: null, number: 0 }],
    ["1.0.12-dev", { major: 1, minor: 0, patch: 12, tag: "dev", number: 0 }],
    ["1.0.12-rc.2", { major: 1, minor: 0, patch: 12, tag: "rc", number: 2 }],
    ["next", null],
    ["1.0", null],
    ["99999999999999999999.0.0", null],
  ])("%s parses to %j", (text, expected) => {
    expect(parseVersion(text)).toEqual(expected);
  });

  it.each([
    ["1.0.12-beta.1", "Beta 1.0.12", "Beta"],
    ["1.0.12-beta.3", "Beta 1.0.12 · 3", "Beta"],
    ["1.0.13-RC.2", "1.0.13-RC.2", "RC"],
    ["1.0.0-alpha.7", "1.0.0-alpha.7", "Alpha"],
    ["1.0.13", "1.0.13", "Release"],
  ])("%s shows %j on channel %s", (version, label, channel) => {
    expect(formatVersionLabel(version)).toBe(label);
    expect(releaseChannel(version)).toBe(channel);
  });

  it("the program's own version is older than a later beta", () => {
    expect(isVersionNewer("1.0.12-beta.2")).toBe(true);
    expect(isVersionNewer("1.0.12-beta.1")).toBe(false);
  });
});

describe("the version check", () => {
  it("asks with the version, the token only when there is one, and uncached", async () => {
    service.on("GET /v1/app/version-control", { body: record() });
    await expect(checkForUpdate("1.0.12-beta.1", "tok-1")).resolves.toEqual(record());
    await checkForUpdate("1.0.12-beta.1", null);
    const [signedIn, signedOut] = service.of("GET /v1/app/version-control");
    expect(signedIn!.query).toBe("?version=1.0.12-beta.1");
    expect(signedIn!.headers.authorization).toBe("Bearer tok-1");
    expect(signedOut!.headers.authorization).toBeUndefined();
    const init = (globalThis.fetch as unknown as { mock: { calls: Array<[string, RequestInit]> } }).mock.calls[0]![1];
    expect(init.cache).toBe("no-store");
  });

  it.each([
    ["a refusal", { status: 500, body: { error: "down" } }, UPDATE_CHECK_UNAVAILABLE],
    ["no connection", "network" as const, UPDATE_CHECK_UNAVAILABLE],
    ["a word for a version", { body: { ...record(), latestVersion: "next" } }, UPDATE_RECORD_INVALID],
    ["versions not a list", { body: { ...record(), allowedVersions: "1.0.12" } }, UPDATE_RECORD_INVALID],
    ["a number in the list", { body: { ...record(), allowedVersions: [1] } }, UPDATE_RECORD_INVALID],
    ["no date", { body: { ...record(), updatedAt: null } }, UPDATE_RECORD_INVALID],
    ["not JSON", { raw: "<html>" }, UPDATE_RECORD_INVALID],
    ["an oversized answer", { raw: `{"pad":"${"x".repeat(300 * 1024)}"}` }, UPDATE_RECORD_INVALID],
  ])("%s fails with its text", async (_name, answer, text) => {
    service.on("GET /v1/app/version-control", answer);
    await expect(checkForUpdate("1.0.12-beta.1", null)).rejects.toThrow(text);
  });

  it("keeps optional package entries only in their own shape", () => {
    const read = readVersionControlRecord({ ...record(), linuxDeb: { url: "https://x/y.deb", sha256: SHA }, macosDmg: "no", extra: 1 });
    expect(JSON.stringify(read)).toBe(
      JSON.stringify({ ...record(), linuxDeb: { url: "https://x/y.deb", sha256: SHA }, macosDmg: null }),
    );
  });

  it("the settings window asks the main window", async () => {
    setWindowRole("settings");
    const asked: unknown[] = [];
    installMainWindowRelay("settings", async (method, value) => {
      asked.push([method, value]);
      return record();
    });
    await expect(checkForUpdate("1.0.12-beta.1")).resolves.toEqual(record());
    expect(asked).toEqual([["check-update", { version: "1.0.12-beta.1" }]]);
    expect(service.log).toEqual([]);
  });
});

describe("installing", () => {
  it.each([
    [[0, null], null],
    [[0, 0], null],
    [[262144, 1048577], 24],
    [[536870912, 536870912], 100],
    [[600, 500], 100],
  ] as const)("progress %j shows %j", (pair, percent) => {
    expect(progressPercent([...pair])).toBe(percent);
  });

  it("streams the percentages and asks for the record's version", async () => {
    const backend = installFakeBackend({
      commands: {
        get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } },
        install_app_update: { value: null, channel: { messages: [[0, null], [262144, 1048577], [1048577, 1048577]], end: true } },
      },
    });
    const seen: Array<number | null> = [];
    await installAppUpdate(record(), (percent) => seen.push(percent));
    await vi.waitFor(() => expect(seen).toEqual([null, 24, 100]));
    expect((backend.callsOf("install_app_update")[0] as { expectedVersion: string }).expectedVersion).toBe("1.0.12-beta.2");
  });

  it.each([
    ["no address", record({ updateUrl: null })],
    ["a short checksum", record({ updateSha256: "abc" })],
    ["no checksum", record({ updateSha256: null })],
  ])("on Windows %s is refused before the back end is asked", async (_name, incomplete) => {
    const backend = installFakeBackend({
      commands: { get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "windows" } } },
    });
    await expect(installAppUpdate(incomplete, () => {})).rejects.toThrow(UPDATE_PACKAGE_INCOMPLETE);
    expect(backend.callsOf("install_app_update")).toEqual([]);
  });

  it("the back end's refusal reaches the caller unchanged", async () => {
    linuxBackend({ error: "更新版本格式无效" });
    await expect(installAppUpdate(record({ latestVersion: "v1.0.13" }), () => {})).rejects.toThrow("更新版本格式无效");
  });
});

describe("the main window's update state", () => {
  it("drops an answer overtaken by a newer check", async () => {
    const first = deferred<void>();
    service.on(
      "GET /v1/app/version-control",
      async () => {
        await first.promise;
        return { body: record({ latestVersion: "1.0.12-beta.2" }) };
      },
      { body: record({ latestVersion: "1.0.12-beta.3" }) },
    );
    const update = useUpdateStore();
    const slow = update.check();
    await update.check();
    first.resolve();
    await expect(slow).resolves.toBeNull();
    expect(update.record?.latestVersion).toBe("1.0.12-beta.3");
  });

  it("keeps the check's failure text and the last record", async () => {
    service.on("GET /v1/app/version-control", { body: record() }, { status: 503 });
    const update = useUpdateStore();
    await update.check();
    await update.check();
    expect(update.checkError).toBe(UPDATE_CHECK_UNAVAILABLE);
    expect(update.record?.latestVersion).toBe("1.0.12-beta.2");
    expect(update.offer).toEqual({ currentVersion: "1.0.12-beta.1", latestVersion: "1.0.12-beta.2", updatedAt: "2026-12-10T08:00:00Z" });
  });

  it("with automatic updates on installs a newer record right after the first check", async () => {
    service.on("GET /v1/app/version-control", { body: record() });
    const backend = linuxBackend({ value: null });
    const update = useUpdateStore();
    update.beginStartCheck();
    const stop = update.startSchedule({ automatic: () => true });
    await vi.waitFor(() => expect(backend.callsOf("install_app_update")).toHaveLength(1));
    // The poller's own first run found the start's check recent: one check only.
    expect(service.of("GET /v1/app/version-control")).toHaveLength(1);
    stop();
  });

  it("without a start check the schedule checks at once", async () => {
    service.on("GET /v1/app/version-control", { body: record() });
    const backend = linuxBackend({ value: null });
    const update = useUpdateStore();
    const stop = update.startSchedule({ automatic: () => true });
    await vi.waitFor(() => expect(backend.callsOf("install_app_update")).toHaveLength(1));
    stop();
  });

  it("checks again when the signed-in user changes, and a failed install keeps its text", async () => {
    service.on("GET /v1/app/version-control", { body: record() });
    linuxBackend({ error: "安装包校验失败" });
    const update = useUpdateStore();
    const stop = update.startSchedule({ automatic: () => false });
    await vi.waitFor(() => expect(service.of("GET /v1/app/version-control")).toHaveLength(1));
    useAccountStore().$patch({ user: { id: "u9" } as never });
    await nextTick();
    await vi.waitFor(() => expect(service.of("GET /v1/app/version-control")).toHaveLength(2));
    await update.install();
    expect(update.installError).toBe("安装包校验失败");
    expect(update.installing).toBe(false);
    stop();
  });
});

describe("the about section's flow", () => {
  const linux = () => linuxBackend({ value: null });

  it("says the version is current, offers a newer one and installs it from this window", async () => {
    const backend = linux();
    const answers = [record({ latestVersion: "1.0.12-beta.1" }), record()];
    const flow = createAboutUpdateFlow(async () => answers.shift()!);
    await expect(flow.check()).resolves.toEqual({ kind: "latest" });
    await expect(flow.install(() => {})).rejects.toThrow("更新信息已失效，请重新检查。");
    const offered = await flow.check();
    expect(offered.kind === "offer" && [offered.currentVersion, offered.latestVersion]).toEqual(["1.0.12-beta.1", "1.0.12-beta.2"]);
    await flow.install(() => {});
    expect(backend.callsOf("install_app_update")).toHaveLength(1);
  });

  it.each([
    ["a cleared offer", "clear", "更新信息已失效，请重新检查。"],
    ["a failed check", "fail-empty", "检查更新失败。"],
    ["a failed check with its text", "fail-text", UPDATE_CHECK_UNAVAILABLE],
  ] as const)("%s", async (_name, step, text) => {
    linux();
    const flow = createAboutUpdateFlow(async () => {
      if (step === "fail-empty") throw new Error("");
      if (step === "fail-text") throw new Error(UPDATE_CHECK_UNAVAILABLE);
      return record();
    });
    if (step === "clear") {
      await flow.check();
      flow.clear();
      await expect(flow.install(() => {})).rejects.toThrow(text);
    } else {
      await expect(flow.check()).rejects.toThrow(text);
    }
  });
});
