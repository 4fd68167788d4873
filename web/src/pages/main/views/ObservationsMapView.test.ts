import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { StationWorkerClient } from "@/workers/station-worker-client";
import ObservationsMapView from "./ObservationsMapView.vue";

afterEach(() => vi.restoreAllMocks());

describe("the observation route", () => {
  it("gives the map host the page's station worker client and drops its worker when left", () => {
    const reset = vi.spyOn(StationWorkerClient.prototype, "reset");
    const view = mount(ObservationsMapView, { global: { stubs: { ObservationMapHost: true } } });
    const detection = view.findComponent({ name: "ObservationMapHost" }).props("detection");
    expect(detection).toBeInstanceOf(StationWorkerClient);
    expect(reset).not.toHaveBeenCalled();
    view.unmount();
    expect(reset).toHaveBeenCalledTimes(1);
    expect(reset.mock.contexts[0]).toBe(detection);
  });
});
