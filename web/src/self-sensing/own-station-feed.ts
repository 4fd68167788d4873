// The user's own station as a self-sensing feed: its reading every 250 ms and
// its imported metadata at most every 10 s, turned into one observation per
// read when the station is online with a fresh sample.
//
// Overlapping reads are skipped (the poller never runs two); failed reads are
// ignored, so the engine's freshness rules age the station out. The feed runs
// while the page is hidden: the main window watches from the tray too.
import type { StationMetadataSummary, StationStatus } from "@/platform/contracts";
import { createPoller } from "@/platform/poller";
import type { MotionObservation } from "@/seismic/hypocentre/records";
import { ownStationObservation } from "./observations";

const OWN_STATION_POLL_MS = 250;
const OWN_METADATA_MAX_AGE_MS = 10_000;

export interface OwnStationFeedOptions {
  readStation(): Promise<StationStatus>;
  readMetadata(): Promise<StationMetadataSummary | null>;
  now(): number;
  // A clock for the metadata's age that no correction moves.
  monotonic?: () => number;
  onObservation(observation: MotionObservation): void;
}

export function startOwnStationFeed(options: OwnStationFeedOptions): () => void {
  const monotonic = options.monotonic ?? (() => performance.now());
  let metadata: StationMetadataSummary | null = null;
  let metadataReadAt: number | null = null;

  const refreshMetadata = async () => {
    const at = monotonic();
    if (metadataReadAt !== null && at - metadataReadAt < OWN_METADATA_MAX_AGE_MS) return;
    metadataReadAt = at;
    try {
      metadata = await options.readMetadata();
    } catch {
      // Kept from the last good read.
    }
  };

  const poller = createPoller(
    async (signal) => {
      await refreshMetadata();
      let reading: StationStatus;
      try {
        reading = await options.readStation();
      } catch {
        return;
      }
      if (signal.aborted) return;
      const observation = ownStationObservation(reading, metadata, options.now());
      if (observation) options.onObservation(observation);
    },
    { intervalMs: OWN_STATION_POLL_MS, pauseWhenHidden: false },
  );
  poller.start();
  return () => poller.stop();
}
