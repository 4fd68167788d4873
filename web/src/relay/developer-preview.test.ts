import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createPinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import { eewCardScreenshotMode } from "@/relay/card-screenshot-mode";
import { installFakeBackend, removeFakeBackend, type FakeBackend } from "@/platform/testing/fake-backend";
import { applyPreviewRecord, developerPreview, previewController, resetDeveloperPreview } from "./developer-preview";
import { runDeveloperRelayMethod } from "./developer-relay-main";

const gqSnapshot = { schemaVersion: 1, generatedAt: 1, stations: [], providers: [] };

function invoked(backend: FakeBackend): string[] {
  return backend.calls.filter((call) => call.kind === "invoke").map((call) => call.name as string);
}

describe("the preview controller in the main window", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    resetDeveloperPreview();
    backend = installFakeBackend({ commands: { get_gq_station_snapshot: { value: gqSnapshot as never }, stop_gq_stations: { value: null } } });
  });
  afterEach(() => {
    removeFakeBackend();
    resetDeveloperPreview();
  });

  it("connects the GQ stations before setting the mode, and closes them before clearing it", async () => {
    await previewController.setGqStationMode(true);
    expect([invoked(backend), developerPreview.gqStationMode]).toEqual([["get_gq_station_snapshot"], true]);
    await previewController.setGqStationMode(false);
    expect([invoked(backend), developerPreview.gqStationMode]).toEqual([["get_gq_station_snapshot", "stop_gq_stations"], false]);
  });

  it("leaves the mode off when the connection fails", async () => {
    backend.answer("get_gq_station_snapshot", { error: "GlobalQuake server unreachable" });
    await expect(previewController.setGqStationMode(true)).rejects.toBe("GlobalQuake server unreachable");
    expect(developerPreview.gqStationMode).toBe(false);
  });

  it("needs the desktop for the GQ mode", async () => {
    removeFakeBackend();
    await expect(previewController.setGqStationMode(true)).rejects.toBe("GQ 台站数据模式需要桌面原生连接。");
    expect(developerPreview.gqStationMode).toBe(false);
  });

  it("runs the relayed GQ method through the back end", async () => {
    const context = { pinia: createPinia(), router: createRouter({ history: createMemoryHistory(), routes: [] }) };
    await expect(runDeveloperRelayMethod(context, "gq-station-mode", true)).resolves.toBeNull();
    expect([invoked(backend), developerPreview.gqStationMode]).toEqual([["get_gq_station_snapshot"], true]);
    await expect(runDeveloperRelayMethod(context, "gq-station-mode", "yes")).rejects.toThrow("无效的 GQ 台站数据模式参数。");
  });

  it("drives the EEW cards' screenshot mode", async () => {
    await previewController.setScreenshotMode(true);
    expect(eewCardScreenshotMode.value).toBe(true);
    developerPreview.screenshotMode = false;
    expect(eewCardScreenshotMode.value).toBe(false);
  });

  it("applies a received preview record, ignoring values it does not know", () => {
    applyPreviewRecord({ overview: "empty", holiday: "summer", santaVisible: true, screenshotMode: "yes", tsunamiSandbox: true });
    expect({ ...developerPreview }).toEqual({
      overview: "empty",
      holiday: "auto",
      tsunamiSandbox: true,
      santaVisible: true,
      screenshotMode: false,
      gqStationMode: false,
    });
  });
});
