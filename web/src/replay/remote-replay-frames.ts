// Remote archive packets as replay frames, and their merge with the frames of
// the local recording.
//
// Contract:
// - `remoteFrames` decodes packets in time order: the EEW record of a packet
//   (dropped when identical to an earlier packet's) and the NIED images of its
//   available layers. A packet whose EEW or images cannot be decoded gives
//   what could be decoded and counts in `undecoded`.
// - `mergeRemoteFrames`: a local station feature is dropped when the remote
//   frame at the feature's own time (the later of its update and PGA update)
//   carries the same station with data; local frames left empty are dropped.
//   For each remote JMA-scale warning, local JMA-scale warnings of the same
//   source event id or origin time, with the same revision, message type,
//   final flag and issue time, are removed, and the remote warning takes the
//   source, source event id and raw source label of the first of them.

import type { StationFeature } from "@/map/station-lists";
import { niedEewWarning, niedFrameImages, type NiedImageInput } from "./qwr-formats";
import type { ReplayFrame, ReplayWarning } from "./qwr-replay";
import type { RemotePacket } from "./remote-replay";
import { timeOf } from "./replay-timeline";

interface NiedFrameDecoder {
  frame(images: readonly NiedImageInput[], frameAt: number): Promise<StationFeature[]>;
}

interface RemoteFrames {
  frames: ReplayFrame[];
  undecoded: number;
}

export async function remoteFrames(packets: readonly RemotePacket[], decoder: NiedFrameDecoder, signal?: AbortSignal): Promise<RemoteFrames> {
  const frames: ReplayFrame[] = [];
  const seenWarnings = new Set<string>();
  let undecoded = 0;
  for (const packet of [...packets].sort((a, b) => a.at - b.at)) {
    signal?.throwIfAborted();
    let failed = false;
    if (packet.eew !== null && packet.eewStatus === "available") {
      const text = JSON.stringify(packet.eew);
      if (!seenWarnings.has(text)) {
        seenWarnings.add(text);
        try {
          const warning = niedEewWarning(packet.eew, packet.at);
          if (warning) frames.push({ kind: "warning", at: packet.at, warning: warning as unknown as ReplayWarning });
        } catch {
          failed = true;
        }
      }
    }
    const available = packet.images.filter((image) => image.status === "available" && image.base64 !== null);
    if (available.length > 0) {
      try {
        const features = await decoder.frame(niedFrameImages({ images: available }), packet.at);
        if (features.length > 0) frames.push({ kind: "stations", at: packet.at, features });
      } catch {
        failed = true;
      }
    }
    if (failed) undecoded += 1;
  }
  return { frames, undecoded };
}

// ---------------------------------------------------------------- merging

const ownTime = (feature: StationFeature): number | null => {
  const times = [timeOf(feature.properties.updatedAt), timeOf(feature.properties.pgaUpdatedAt)].filter((at): at is number => at !== null);
  return times.length > 0 ? Math.max(...times) : null;
};

const hasData = (feature: StationFeature) => feature.properties.hasData === true;

const isJma = (warning: ReplayWarning) => warning.intensityScale === "jma";

function sameReport(local: ReplayWarning, remote: ReplayWarning): boolean {
  const sameEvent = (local.sourceEventId !== undefined && local.sourceEventId === remote.sourceEventId) || (timeOf(local.originAt) !== null && timeOf(local.originAt) === timeOf(remote.originAt));
  return (
    sameEvent &&
    local.revision === remote.revision &&
    local.messageType === remote.messageType &&
    (local.isFinal === true) === (remote.isFinal === true) &&
    timeOf(local.issuedAt) === timeOf(remote.issuedAt)
  );
}

export function mergeRemoteFrames(local: readonly ReplayFrame[], remote: readonly ReplayFrame[]): ReplayFrame[] {
  const remoteStations = new Map<number, Set<string>>();
  for (const frame of remote) {
    if (frame.kind !== "stations") continue;
    const ids = remoteStations.get(frame.at) ?? new Set<string>();
    for (const feature of frame.features) if (hasData(feature)) ids.add(String(feature.id));
    remoteStations.set(frame.at, ids);
  }
  const removed = new Set<ReplayFrame>();
  const mergedRemote = remote.map((frame) => {
    if (frame.kind !== "warning" || !isJma(frame.warning)) return frame;
    const matches = local.filter((candidate): candidate is Extract<ReplayFrame, { kind: "warning" }> => candidate.kind === "warning" && isJma(candidate.warning) && sameReport(candidate.warning, frame.warning));
    if (matches.length === 0) return frame;
    for (const match of matches) removed.add(match);
    const first = matches[0]!.warning;
    return { ...frame, warning: { ...frame.warning, source: first.source, sourceEventId: first.sourceEventId, rawSourceLabel: first.rawSourceLabel } };
  });

  const kept: ReplayFrame[] = [];
  for (const frame of local) {
    if (removed.has(frame)) continue;
    if (frame.kind === "warning") {
      kept.push(frame);
      continue;
    }
    const features = frame.features.filter((feature) => {
      const at = ownTime(feature);
      return at === null || !remoteStations.get(at)?.has(String(feature.id));
    });
    if (features.length > 0 || (frame.removedStationIds?.length ?? 0) > 0) kept.push(features.length === frame.features.length ? frame : { ...frame, features });
  }
  return [...kept, ...mergedRemote].sort((a, b) => a.at - b.at);
}
