import { afterEach, describe, expect, it } from "vitest";
import { createApp, defineComponent, h, nextTick, ref, shallowRef, type App } from "vue";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { MapLease } from "@/map/mapbox-basemap";
import { fixtureReport, mergedEvents } from "./information/information-fixtures";
import { markerPosition, selectionCamera, useSelectedEventMarker } from "./selected-event-marker";

const PAD = { top: 48, bottom: 48, left: 48, right: 48 };

function quake(id: string, fields: Parameters<typeof fixtureReport>[2] = {}): CatalogueEvent {
  return mergedEvents([fixtureReport("usgs", id, fields)])[0]!;
}

describe("the camera a catalogue row choice eases to", () => {
  it("centres the epicentre at zoom max(current, 5.2) in 700 ms with 48 px padding", () => {
    const event = quake("a", { latitude: 29.59, longitude: 102.08 });
    const table: [number, number][] = [
      [2, 5.2],
      [5.2, 5.2],
      [8.5, 8.5],
      [Number.NaN, 5.2],
    ];
    for (const [current, zoom] of table) {
      expect(selectionCamera(event, current), `from zoom ${current}`).toEqual({ center: [102.08, 29.59], zoom, padding: PAD, duration: 700 });
    }
  });

  it("has no camera and no marker for an epicentre that is not a place", () => {
    for (const fields of [{ latitude: Number.NaN }, { longitude: Number.POSITIVE_INFINITY }, { latitude: 91 }, { longitude: -180.5 }]) {
      const event = quake("b", fields);
      expect(selectionCamera(event, 3), JSON.stringify(fields)).toBeNull();
      expect(markerPosition(event, false), JSON.stringify(fields)).toBeNull();
    }
  });

  it("places no marker during a replay or without a selection", () => {
    const event = quake("c", { latitude: -33.2, longitude: -72.1 });
    expect(markerPosition(event, false)).toEqual([-72.1, -33.2]);
    expect(markerPosition(event, true)).toBeNull();
    expect(markerPosition(null, false)).toBeNull();
  });
});

// A map and marker library that record what the page does with them.
function fakeLease(zoom: number) {
  const eases: Record<string, unknown>[] = [];
  const markers: Array<{ element: HTMLElement; options: Record<string, unknown>; at: [number, number] | null; removed: boolean }> = [];
  class Marker {
    record: (typeof markers)[number];
    constructor(options: Record<string, unknown>) {
      this.record = { element: options.element as HTMLElement, options, at: null, removed: false };
      markers.push(this.record);
    }
    setLngLat(at: [number, number]) {
      this.record.at = at;
      return this;
    }
    addTo() {
      return this;
    }
    remove() {
      this.record.removed = true;
    }
  }
  const map = { getZoom: () => zoom, easeTo: (options: Record<string, unknown>) => eases.push(options) };
  const lease = { map, mapboxgl: { Marker } } as unknown as MapLease;
  const shown = () => markers.filter((marker) => !marker.removed);
  return { lease, eases, markers, shown };
}

const apps: App[] = [];
afterEach(() => apps.splice(0).forEach((app) => app.unmount()));

function host(events: CatalogueEvent[], options: { follow?: boolean; zoom?: number } = {}) {
  const fake = fakeLease(options.zoom ?? 3);
  const state = {
    lease: shallowRef<MapLease | null>(null),
    events: shallowRef<readonly CatalogueEvent[]>(events),
    selectedId: ref<string | null>(null),
    replaying: ref(false),
    follow: ref(options.follow ?? true),
    label: ref("所选地震"),
  };
  let choose: (id: string) => void = () => undefined;
  const app = createApp(
    defineComponent({
      setup() {
        ({ choose } = useSelectedEventMarker({
          lease: state.lease,
          events: state.events,
          selectedId: state.selectedId,
          replaying: () => state.replaying.value,
          follow: () => state.follow.value,
          label: () => state.label.value,
        }));
        return () => h("div");
      },
    }),
  );
  app.mount(document.createElement("div"));
  apps.push(app);
  return { ...fake, state, app, choose: (id: string) => choose(id) };
}

describe("the selected event's marker on the earthquake map", () => {
  const chile = quake("chile", { latitude: -33.2, longitude: -72.1, magnitude: 7.1 });
  const japan = quake("japan", { latitude: 35.5, longitude: 140.9, at: -3600 });

  it("marks a chosen row's epicentre flat on the map and eases there when following", async () => {
    const page = host([chile, japan]);
    page.state.lease.value = page.lease;
    await nextTick();
    expect(page.shown()).toEqual([]);
    page.choose(chile.id);
    await nextTick();
    expect(page.shown().map((marker) => marker.at)).toEqual([[-72.1, -33.2]]);
    const { options, element } = page.shown()[0]!;
    expect([options.pitchAlignment, options.rotationAlignment, options.anchor]).toEqual(["map", "map", "center"]);
    expect([element.tagName, element.getAttribute("alt")]).toEqual(["IMG", "所选地震"]);
    expect(page.eases).toEqual([{ center: [-72.1, -33.2], zoom: 5.2, padding: PAD, duration: 700 }]);
    // Another row: the same marker moves.
    page.choose(japan.id);
    await nextTick();
    expect(page.markers.map((marker) => [marker.at, marker.removed])).toEqual([[[140.9, 35.5], false]]);
    expect(page.eases).toHaveLength(2);
  });

  it("renames the standing marker when the language changes, and names a later one anew", async () => {
    const page = host([chile, japan]);
    page.state.lease.value = page.lease;
    page.choose(chile.id);
    await nextTick();
    page.state.label.value = "Selected earthquake";
    await nextTick();
    const { element } = page.shown()[0]!;
    expect([element.getAttribute("alt"), element.getAttribute("title")]).toEqual(["Selected earthquake", "Selected earthquake"]);
    page.state.selectedId.value = null;
    await nextTick();
    page.choose(japan.id);
    await nextTick();
    expect(page.shown().map((marker) => marker.element.getAttribute("alt"))).toEqual(["Selected earthquake"]);
  });

  it("keeps the camera still when following is off or the event was picked on the map", async () => {
    const page = host([chile, japan], { follow: false, zoom: 7 });
    page.state.lease.value = page.lease;
    page.choose(chile.id);
    await nextTick();
    expect(page.shown().map((marker) => marker.at)).toEqual([[-72.1, -33.2]]);
    page.state.follow.value = true;
    // A symbol click sets the selection itself.
    page.state.selectedId.value = japan.id;
    await nextTick();
    expect(page.shown().map((marker) => marker.at)).toEqual([[140.9, 35.5]]);
    expect(page.eases).toEqual([]);
  });

  it("places a selection made before the map was ready once it is", async () => {
    const page = host([chile]);
    page.choose(chile.id);
    await nextTick();
    expect(page.markers).toEqual([]);
    page.state.lease.value = page.lease;
    await nextTick();
    expect(page.shown().map((marker) => marker.at)).toEqual([[-72.1, -33.2]]);
  });

  it("follows a moved epicentre, hides during a replay, and goes with an event that leaves the list", async () => {
    const page = host([chile, japan]);
    page.state.lease.value = page.lease;
    page.choose(chile.id);
    await nextTick();
    // A refresh whose new primary report gives the event another epicentre.
    page.state.events.value = [{ ...chile, latitude: -33.4, longitude: -72.0 }, japan];
    await nextTick();
    expect(page.shown().map((marker) => marker.at)).toEqual([[-72.0, -33.4]]);
    page.state.replaying.value = true;
    await nextTick();
    expect(page.shown()).toEqual([]);
    page.state.replaying.value = false;
    await nextTick();
    expect(page.shown().map((marker) => marker.at)).toEqual([[-72.0, -33.4]]);
    page.state.events.value = [japan];
    await nextTick();
    expect(page.state.selectedId.value).toBeNull();
    expect(page.shown()).toEqual([]);
  });

  it("takes its marker off the map when the page goes", async () => {
    const page = host([chile]);
    page.state.lease.value = page.lease;
    page.choose(chile.id);
    await nextTick();
    expect(page.shown()).toHaveLength(1);
    page.app.unmount();
    apps.splice(apps.indexOf(page.app), 1);
    expect(page.shown()).toEqual([]);
  });
});
