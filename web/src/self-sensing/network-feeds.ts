// The station networks of live self-sensing, from the back end's feed hub:
// NIED (K-NET and KiK-net intensities and surface PGA), TREM, P-Alert and KMA
// PEWS. S-net is never followed. Each envelope turns into motion observations
// the way the observation map reads the same data.
//
// An envelope counts only when its health is "ready", or, for NIED, when its
// surface or surface-PGA layer is healthy and has a frame time. NIED values
// are kept per station with their frame times; a station is dated by the
// later of its own time and the newest frame seen for that layer, so a
// station whose value did not change in the newest frame still counts as read.
import type { MapFeedEnvelope, MapFeedSource, KmaSection, NiedSection, StationFrameSection } from "@/platform/contracts";
import type { MapFeedOptions } from "@/platform/map-feed-client";
import type { NiedStationList, StationFeature } from "@/map/station-lists";
import { niedStationSamples, type StationSource } from "@/map/station-feeds/feed-sources";
import { kmaStationFeatures } from "@/map/station-feeds/station-values";
import { palertFrameFeatures, tremFrameFeatures, type TaiwanLists } from "@/map/station-feeds/taiwan-frames";
import type { MotionObservation } from "@/seismic/hypocentre/records";
import { isFresh } from "@/seismic/hypocentre/sources";
import { featureObservation } from "./observations";

export type OpenFeeds = (sources: readonly MapFeedSource[], onEnvelope: (envelope: MapFeedEnvelope) => void, options: MapFeedOptions) => () => void;

export type LiveNetwork = Exclude<StationSource, "snet">;

interface NiedValues {
  intensity: number | null;
  intensityAt: number | null;
  pgaGal: number | null;
  pgaAt: number | null;
}

const timeOf = (text: string | null | undefined): number | null => {
  if (typeof text !== "string" || text === "") return null;
  const at = Date.parse(text);
  return Number.isFinite(at) ? at : null;
};
const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const later = (a: number | null, b: number | null): number | null => (a === null ? b : b === null ? a : Math.max(a, b));

interface NetworkFeedsOptions {
  nied: NiedStationList;
  lists: TaiwanLists;
  now(): number;
  onObservation(observation: MotionObservation): void;
}

export class NetworkFeeds {
  private readonly niedById = new Map<string, StationFeature>();
  private readonly niedValues = new Map<string, NiedValues>();
  private readonly layerFrames = new Map<string, number>();

  constructor(private readonly options: NetworkFeedsOptions) {
    for (const feature of options.nied.features) this.niedById.set(feature.id, feature);
  }

  // The hub request for `networks` ("auto" stands for the Yahoo-type NIED choice).
  subscription(networks: readonly LiveNetwork[], apiBaseUrl: string, niedSource: string): { sources: MapFeedSource[]; options: MapFeedOptions } {
    return {
      sources: [...networks],
      options: {
        apiBaseUrl,
        niedSource: niedSource === "kmoni" || niedSource === "lmoni" ? niedSource : "auto",
        niedPgaEnabled: true,
        niedStations: niedStationSamples(this.options.nied.features),
        snetStations: [],
      },
    };
  }

  onEnvelope(envelope: MapFeedEnvelope): void {
    const data = envelope.data;
    if (!data) return;
    const source = envelope.source;
    if (source === "nied") {
      this.onNied(envelope as MapFeedEnvelope<"nied">);
      return;
    }
    if (envelope.health?.status !== "ready") return;
    if (source === "kma") this.emit(kmaStationFeatures(data as KmaSection));
    else if (source === "trem" || source === "palert") {
      const frame = data as StationFrameSection;
      const frameTime = frame.frameTime ?? "";
      this.emit(
        source === "trem"
          ? tremFrameFeatures(frame.payload, frameTime, frame.stationMetadata, this.options.lists)
          : palertFrameFeatures(frame.payload, frameTime, this.options.lists),
      );
    }
  }

  private emit(features: StationFeature[]): void {
    const now = this.options.now();
    for (const feature of features) {
      const observation = featureObservation(feature, "live", now);
      if (observation) this.options.onObservation(observation);
    }
  }

  private onNied(envelope: MapFeedEnvelope<"nied">): void {
    const section = envelope.data as NiedSection;
    const healthyLayer = (section.layerStatuses ?? []).some(
      (status) => (status.layer === "surface" || status.layer === "pga-surface") && !status.failed && timeOf(status.frameTime) !== null,
    );
    if (envelope.health?.status !== "ready" && !healthyLayer) return;
    for (const status of section.layerStatuses ?? []) {
      const at = timeOf(status.frameTime);
      if (at === null || status.failed) continue;
      this.layerFrames.set(status.layer, Math.max(this.layerFrames.get(status.layer) ?? at, at));
    }
    for (const reading of section.readings ?? []) {
      if (reading.layer !== "surface" && reading.layer !== "pga-surface") continue;
      if (!this.niedById.has(reading.id)) continue;
      let values = this.niedValues.get(reading.id);
      if (!values) this.niedValues.set(reading.id, (values = { intensity: null, intensityAt: null, pgaGal: null, pgaAt: null }));
      const at = timeOf(reading.frameTime);
      if (reading.layer === "surface") {
        values.intensity = finite(reading.intensity);
        values.intensityAt = at;
      } else {
        const pga = finite(reading.pgaGal);
        values.pgaGal = pga !== null && pga >= 0 ? pga : null;
        values.pgaAt = at;
      }
    }
    // Every known station is read again with the newest frame times.
    const now = this.options.now();
    for (const id of this.niedValues.keys()) {
      const observation = this.niedObservation(id, now);
      if (observation) this.options.onObservation(observation);
    }
  }

  private niedObservation(id: string, now: number): MotionObservation | null {
    const feature = this.niedById.get(id)!;
    const values = this.niedValues.get(id)!;
    const intensityAt = later(values.intensityAt, this.layerFrames.get("surface") ?? null);
    const pgaAt = later(values.pgaAt, this.layerFrames.get("pga-surface") ?? null);
    const intensity = intensityAt !== null && isFresh("nied", intensityAt, now) ? values.intensity : null;
    const pgaGal = pgaAt !== null && isFresh("nied", pgaAt, now) ? values.pgaGal : null;
    if (intensity === null && pgaGal === null) return null;
    const observedAt = intensity !== null ? intensityAt! : pgaAt!;
    const p = feature.properties;
    const [longitude, latitude] = feature.geometry.coordinates as [number, number];
    return {
      station: {
        id: feature.id,
        physicalId: typeof p.stationCode === "string" && p.stationCode !== "" ? `nied:${p.stationCode}` : feature.id,
        label: typeof p.title === "string" ? p.title : feature.id,
        source: "nied",
        latitude,
        longitude,
        elevationM: 0,
      },
      observedAt,
      receivedAt: now,
      intensity,
      pgaGal,
      ...(pgaGal !== null ? { pgaObservedAt: pgaAt! } : {}),
      mode: "live",
      amplitudeKind: "image",
    };
  }
}
