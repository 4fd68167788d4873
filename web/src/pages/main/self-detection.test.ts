import { afterEach, beforeEach, expect, it, vi } from "vitest";
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__QUORVEL_CONFIG__ = { "page-maker-service": "http://127.0.0.1:8787" };
});
import { createPinia, setActivePinia } from "pinia";
import { scriptService, type ScriptedService } from "@/account/testing/scripted-service";
import { installFakeBackend, removeFakeBackend, type FakeBackend } from "@/platform/testing/fake-backend";
import { CLOUD_EVENT_ID, cloudEvent, cloudSnapshot } from "@/eew/self-detection/testing/cloud-events";
import { applyExternalUiPreferences } from "@/preferences/ui-preferences";
import { installSelfDetection, useSelfDetectionStore } from "./self-detection";

const ID = CLOUD_EVENT_ID;

// One active event issued a second ago, at M 4.8.
const currentSnapshot = () => cloudSnapshot([cloudEvent({ magnitude: 4.8 })]);

let service: ScriptedService;
let backend: FakeBackend;
let uninstall: (() => void) | null = null;

const presented = () =>
  backend.calls.filter((call) => call.kind === "emit" && call.name === "self-detected-presented").map((call) => JSON.stringify(call.args));

beforeEach(() => {
  setActivePinia(createPinia());
  service = scriptService();
  service.on("GET /api/v1/quorvel-eew/current", () => ({ body: currentSnapshot() }));
  backend = installFakeBackend({ commands: { self_detected_history: { value: { serverTime: new Date().toISOString(), events: [] } } } });
  applyExternalUiPreferences({});
});

afterEach(() => {
  uninstall?.();
  uninstall = null;
  service.restore();
  removeFakeBackend();
});

it("follows the preference: off tells the back end once, on polls, shows and announces", async () => {
  uninstall = installSelfDetection();
  await vi.waitFor(() => expect(presented()).toEqual(['{"enabled":false}']));
  expect(service.log).toEqual([]);

  applyExternalUiPreferences({ receiveServerSelfDetection: true });
  const store = useSelfDetectionStore();
  await vi.waitFor(() => expect(store.shown.map((report) => report.event.id)).toEqual([`quorvel-self:${ID}`]));
  expect(service.log[0]?.headers.Accept).toBe("application/vnd.quorvel.eew-with-evidence+json");
  await vi.waitFor(() => expect(backend.callsOf("notify_eew")).toHaveLength(1));
  expect(JSON.stringify(backend.callsOf("notify_eew")[0])).toContain('"body":"雀维自感测 · 第 1 报\\n宫城县近海 · M4.8"');
  expect(backend.callsOf("self_detected_history")).toHaveLength(1);
  expect(presented().at(-1)).toContain('"enabled":true');

  applyExternalUiPreferences({});
  await vi.waitFor(() => expect(presented().at(-1)).toBe('{"enabled":false}'));
  expect(store.shown).toEqual([]);
});
