// The station quality selector: watches every station's intensity and PGA
// history against its neighbours and decides per station whether a rise is a
// believable onset, must wait for peers, or comes from a broken station that
// is quarantined (hidden from the map and from detection) until it has been
// quiet again for a while.
//
// Contract: pure state driven by `ingest(samples, now)`; `now` is always an
// argument (ms since the epoch), nothing reads a clock. A `now` earlier than
// the previous one resets everything. At most 10,000 tracks are kept.

import { isSnetNetwork } from "./network-gain";
import type { ReactionSample } from "./station-frames";
import { StationTree } from "./station-neighbours";
import {
  byId,
  currentPga,
  entriesSince,
  finite,
  INTENSITY,
  intensitySignals,
  isPgaOnly,
  isQuietPeer,
  logPga,
  mergeById,
  nearestMayChange,
  NearestScratch,
  PGA,
  pgaField,
  pgaSignals,
  pgaStep,
  QUALITY_LIMITS,
  type QualityMetric,
  type QualityReason,
  reportedContinuously,
  selectNth,
  setNeighbours,
  signalledWithin,
  signalsNow,
  sortedPercentile,
  theta,
  Track,
  waveAllowanceMs,
} from "./quality-track";

export interface IngestResult {
  accepted: ReactionSample[];
  blocked: Set<string>;
}

export interface ConfirmedOnset {
  sample: ReactionSample;
  onsetAt: number;
}

export interface QualitySelectorOptions {
  // The display selector keeps S-net stations; the detectors' selectors drop them.
  keepSnet?: boolean;
}

// More new tracks than this at once and every track searches again.
const INCREMENTAL_ADDED_LIMIT = 64;
// More searches than this after a change and they go through a tree rather
// than a scan of every track each.
const SCAN_SEARCH_LIMIT = 32;

export class StationQualitySelector {
  private tracks = new Map<string, Track>();
  // Every track in id order, as of the last neighbour rebuild (any change of
  // the track set triggers one before the next pass).
  private sortedTracks: Track[] = [];
  private topologyChanged = false;
  private lastNow: number | null = null;
  // The newest track time as of the last call, for `isBlocked` between calls.
  private lastNewest = Number.NEGATIVE_INFINITY;
  private readonly keepSnet: boolean;
  private pass = 0;
  // Scratch space reused by every pass.
  private readonly scratch = new Float64Array(QUALITY_LIMITS.historyEntries);
  private readonly scratchPgas = new Float64Array(QUALITY_LIMITS.historyEntries);
  private readonly peerTracks: Track[] = [];
  private readonly peerWaits: number[] = [];
  // The tracks updated by the current call.
  private readonly updated: Track[] = [];
  // The track of each position of the previous call's samples: a feed sends
  // its stations in the same order every time, so most samples find their
  // track here without a lookup by id.
  private readonly lastOrder: Track[] = [];
  // Tracks created since the last neighbour rebuild.
  private readonly created: Track[] = [];
  // Unit vectors of the id-ordered tracks, three numbers each, and the
  // rebuild's scratch.
  private coords = new Float64Array(0);
  private readonly searchAt: number[] = [];
  private readonly best = new NearestScratch();

  constructor(options: QualitySelectorOptions = {}) {
    this.keepSnet = options.keepSnet === true;
  }

  get trackCount(): number {
    return this.tracks.size;
  }

  reset(): void {
    for (const t of this.tracks.values()) t.removed = true;
    this.tracks = new Map();
    this.sortedTracks = [];
    this.created.length = 0;
    this.lastOrder.length = 0;
    this.topologyChanged = false;
    this.lastNow = null;
  }

  removeStation(id: string): void {
    const t = this.tracks.get(id);
    if (t) this.drop(t);
  }

  allowsDetection(id: string): boolean {
    return this.tracks.get(id)?.acceptedSignal === true;
  }

  // Whether the last call blocked the station: a reason, or a sample lagging
  // the newest station or that call's now by more than 3 s. A station the
  // selector holds no track for (never valid, or expired) is blocked too.
  isBlocked(id: string): boolean {
    const t = this.tracks.get(id);
    return t === undefined || this.lastNow === null || this.blocks(t, this.lastNow, this.lastNewest);
  }

  reasonOf(id: string): QualityReason | null {
    return this.tracks.get(id)?.reason ?? null;
  }

  quarantineMetricOf(id: string): QualityMetric | null {
    return this.tracks.get(id)?.quarantineMetric ?? null;
  }

  quarantinedStations(): Set<string> {
    const ids = new Set<string>();
    for (const track of this.tracks.values()) if (track.quarantined) ids.add(track.id);
    return ids;
  }

  confirmedOnsets(now: number): ConfirmedOnset[] {
    const onsets: ConfirmedOnset[] = [];
    for (const t of this.tracks.values()) {
      if (!t.acceptedSignal || t.reason !== null || t.quarantined || t.onset === null) continue;
      if (t.at < now - QUALITY_LIMITS.lagMs || t.at > now + QUALITY_LIMITS.maxAheadMs) continue;
      onsets.push({ sample: t.sample, onsetAt: Math.max(t.onset, t.renewedOnset ?? t.onset) });
    }
    return onsets;
  }

  ingest(samples: readonly ReactionSample[], now: number): IngestResult {
    if (!finite(now)) return { accepted: [], blocked: new Set() };
    const { updated, newest } = this.advance(samples, now);
    const blocked = new Set<string>();
    for (const t of this.tracks.values()) if (this.blocks(t, now, newest)) blocked.add(t.id);
    const accepted = updated.filter((t) => !t.removed && !blocked.has(t.id)).map((t) => t.sample);
    return { accepted, blocked };
  }

  // `ingest` without building its answer, for callers that read the
  // selector's state afterwards (the map's quality pass reads the quarantine).
  update(samples: readonly ReactionSample[], now: number): void {
    if (finite(now)) this.advance(samples, now);
  }

  private advance(samples: readonly ReactionSample[], now: number): { updated: Track[]; newest: number } {
    if (this.lastNow !== null && now < this.lastNow) this.reset();
    this.lastNow = now;
    const updated = this.updated;
    updated.length = 0;
    const order = this.lastOrder;
    if (order.length > samples.length) order.length = samples.length;
    for (let i = 0; i < samples.length; i += 1) {
      const track = this.ingestSample(samples[i]!, now, i);
      if (track) updated.push(track);
    }
    this.expire(now);
    if (this.topologyChanged) this.rebuildNeighbours();
    const newest = this.newestTime();
    this.lastNewest = newest;
    const pass = (this.pass += 1);
    for (const t of this.sortedTracks) this.qualityPass(t, now, newest);
    // Each updated track, and each track within an onset and reporting now, is judged once.
    for (const t of updated) {
      if (t.judgedPass === pass || t.removed) continue;
      t.judgedPass = pass;
      this.verdict(t, now, newest);
    }
    if (updated.length > 0) {
      // After the rebuild the id-ordered list holds exactly the tracks.
      for (const t of this.sortedTracks) {
        if (t.judgedPass === pass || t.onset === null || Math.abs(now - t.at) > QUALITY_LIMITS.lagMs) continue;
        t.judgedPass = pass;
        this.verdict(t, now, newest);
      }
    }
    return { updated, newest };
  }

  private blocks(t: Track, now: number, newest: number): boolean {
    return t.reason !== null || t.at < newest - QUALITY_LIMITS.lagMs || t.at < now - QUALITY_LIMITS.lagMs;
  }

  // Called after the rebuild, when the id-ordered list holds exactly the tracks.
  private newestTime(): number {
    let newest = Number.NEGATIVE_INFINITY;
    for (const t of this.sortedTracks) if (t.at > newest) newest = t.at;
    return newest;
  }

  // ------------------------------------------------------------ per sample

  // `position`: the sample's place in the samples of this call.
  private ingestSample(sample: ReactionSample, now: number, position: number): Track | null {
    if (!sample || typeof sample.id !== "string" || sample.id === "") return null;
    if (!this.keepSnet && isSnetNetwork(sample.network)) return null;
    const k = sample.observedAt;
    if (!finite(sample.longitude) || !finite(sample.latitude) || !finite(k)) return null;
    const intensity = finite(sample.intensity) ? sample.intensity : Number.NaN;
    const pga = logPga(sample, k);
    if (!finite(intensity) && pga === null) return null;
    if (Math.abs(sample.latitude) > 90 || Math.abs(sample.longitude) > 180) return null;
    if (k < now - QUALITY_LIMITS.maxAgeMs || k > now + QUALITY_LIMITS.maxAheadMs) return null;
    const pgaAt = pga === null ? null : finite(sample.pgaObservedAt) ? sample.pgaObservedAt : k;

    const hint = this.lastOrder[position];
    let t = hint !== undefined && !hint.removed && hint.id === sample.id ? hint : this.tracks.get(sample.id);
    if (t !== undefined && t !== hint) this.lastOrder[position] = t;
    if (
      t &&
      (t.longitude !== sample.longitude ||
        t.latitude !== sample.latitude ||
        t.network !== sample.network ||
        (!t.quarantined && k - t.at > QUALITY_LIMITS.maxAgeMs))
    ) {
      this.drop(t);
      t = undefined;
    }
    if (!t) {
      t = new Track(sample, sample.network);
      this.tracks.set(t.id, t);
      this.created.push(t);
      this.topologyChanged = true;
      this.lastOrder[position] = t;
    } else if (k === t.at) {
      // The same reading again: taken only when it brings a newer PGA.
      if (pgaAt === null || Number.isNaN(t.pgaAt) || pgaAt <= t.pgaAt) return null;
      t.history.pop();
    } else if (k < t.at) {
      return null;
    }
    this.learn(t, k);
    this.step(t, sample, k, intensity, pga, pgaAt);
    return t;
  }

  private learn(t: Track, k: number): void {
    if (t.acceptedSignal || t.quarantined || t.rapidRise || t.isolatedSince !== null) return;
    if (t.baselineAt !== null && k - t.baselineAt < QUALITY_LIMITS.learnEveryMs) return;
    if (t.history.length < QUALITY_LIMITS.learnEntries) return;
    // Selection in reused buffers: no sort, no allocation.
    const values = this.scratch;
    const pgaValues = this.scratchPgas;
    let n = 0;
    let pgaCount = 0;
    const h = t.history;
    for (let i = 0; i < h.length; i += 1) {
      if (h.at(i) < k - QUALITY_LIMITS.historySpanMs) continue;
      const intensity = h.get(i, INTENSITY);
      const pga = h.get(i, PGA);
      if (finite(intensity)) values[n++] = intensity;
      if (!Number.isNaN(pga)) pgaValues[pgaCount++] = pga;
    }
    if (n > 0) {
      // The median first: the 20th percentile then lies at or before it.
      const middle = Math.floor((n - 1) * 0.5);
      const median = selectNth(values, n, middle);
      t.baseline = selectNth(values, middle + 1, Math.floor((n - 1) * 0.2));
      for (let i = 0; i < n; i += 1) values[i] = Math.abs(values[i]! - median);
      t.spread = 1.4826 * selectNth(values, n, middle);
    } else {
      t.baseline = null;
      t.spread = 0;
    }
    t.pgaBaseline = pgaCount >= QUALITY_LIMITS.learnEntries ? selectNth(pgaValues, pgaCount, Math.floor((pgaCount - 1) * 0.2)) : null;
    t.baselineAt = k;
  }

  private step(t: Track, sample: ReactionSample, k: number, intensity: number, pga: number | null, pgaAt: number | null): void {
    // The previous history and PGA history entries, read into locals (no
    // object per sample): `hasPrevious` / `hasPreviousPga` tell whether they exist.
    const h = t.history;
    const last = h.length - 1;
    const hasPrevious = last >= 0;
    const previousAt = hasPrevious ? h.at(last) : Number.NaN;
    const previousIntensity = hasPrevious ? h.get(last, INTENSITY) : Number.NaN;
    const previousLoggedPga = hasPrevious ? pgaField(t, last) : null;
    const lastPga = t.pgaHistory.length - 1;
    const hasPreviousPga = lastPga >= 0;
    const previousPgaAt = hasPreviousPga ? t.pgaHistory.at(lastPga) : Number.NaN;
    const previousPgaValue = hasPreviousPga ? t.pgaHistory.get(lastPga, 1) : Number.NaN;
    const signal = signalsNow(t, intensity, pga);
    const intensityOn = intensitySignals(t, intensity) && (!t.kma || intensity >= -1);
    const pgaOn = pgaSignals(t, pga);
    if (intensityOn) t.intensitySignalAt = k;
    if (pgaOn) t.pgaSignalAt = k;

    // Rapid rise, once a baseline was learned.
    if (t.baselineAt !== null) {
      if (t.rapidRise) {
        const lastOn = t.rapidRise.metric === "intensity" ? t.intensitySignalAt : t.pgaSignalAt;
        if (lastOn === null || k - lastOn > QUALITY_LIMITS.lagMs) t.rapidRise = null;
      }
      if (!t.rapidRise) {
        const intensityRise =
          intensity >= 1 &&
          intensitySignals(t, intensity) &&
          hasPrevious &&
          k - previousAt <= 1_000 &&
          finite(previousIntensity) &&
          intensity - previousIntensity >= theta(t);
        const pgaWindow = finite(intensity) ? 1_000 : 3_000;
        const pgaRise =
          pga !== null &&
          pgaAt !== null &&
          pga >= 0 &&
          pgaOn &&
          hasPreviousPga &&
          pgaAt - previousPgaAt <= pgaWindow &&
          pga - previousPgaValue >= pgaStep(t);
        if (intensityRise) t.rapidRise = { at: k, metric: "intensity" };
        else if (pgaRise) t.rapidRise = { at: k, metric: "pga" };
      }
    }

    if (pga !== null && pgaAt !== null && (!hasPreviousPga || pgaAt > previousPgaAt)) {
      t.pgaHistory.push(pgaAt, pga);
      t.pgaAt = pgaAt;
      while (t.pgaHistory.length > QUALITY_LIMITS.pgaEntries || t.pgaHistory.at(0) < pgaAt - QUALITY_LIMITS.pgaSpanMs) t.pgaHistory.shift();
    }

    const spikeNow =
      hasPrevious &&
      k - previousAt <= 2_500 &&
      ((finite(intensity) && finite(previousIntensity) && intensity - previousIntensity >= 1.8) ||
        (pga !== null && pga >= -0.3 && previousLoggedPga !== null && pga - previousLoggedPga >= 1.3));
    if (spikeNow) t.spikeAt = k;

    if (signal) {
      // The current onset (a renewal counts) must be 30 s old: one step renews once.
      const current = t.onset === null ? null : Math.max(t.onset, t.renewedOnset ?? t.onset);
      if (t.nied && current !== null && k - current >= 30_000 && this.renewsOnset(t, k, intensity, pga)) t.renewedOnset = k;
      if (t.onset === null || (t.kma && hasPrevious && k - previousAt > 2_500)) {
        t.onset = k;
        t.spike = spikeNow;
      }
      t.signalAt = k;
    } else if (t.onset !== null) {
      if (!t.acceptedSignal && k - t.onset <= 5_000) this.addStrike(t, k);
      t.onset = null;
      t.renewedOnset = null;
      t.spike = false;
      t.acceptedSignal = false;
    }

    h.push(k, intensity, pga ?? Number.NaN);
    while (h.length > QUALITY_LIMITS.historyEntries || h.at(0) < k - QUALITY_LIMITS.historySpanMs) h.shift();
    t.sample = sample;
    t.sampleIntensity = sample.intensity;
    t.at = k;
  }

  private addStrike(t: Track, k: number): void {
    t.strikes = [...t.strikes.filter((at) => k - at <= QUALITY_LIMITS.noisyMs), k].slice(-6);
    if (t.strikes.length >= 3) t.noisyUntil = k + QUALITY_LIMITS.noisyMs;
  }

  // A "nied" station's second onset, long into a first one: a clear step in
  // intensity and PGA over a steady, well-covered window.
  private renewsOnset(t: Track, k: number, intensity: number, pga: number | null): boolean {
    if (k - t.at > 3_000 || pga === null || pga < 0 || !finite(intensity)) return false;
    // The window [k − 12 s, k − 3 s]: one run of the time-ordered history.
    const h = t.history;
    let from = 0;
    while (from < h.length && h.at(from) < k - 12_000) from += 1;
    let to = from;
    while (to < h.length && h.at(to) <= k - 3_000) to += 1;
    if (to - from < 4 || h.at(from) > k - 8_000) return false;
    for (let i = from + 1; i < to; i += 1) if (h.at(i) - h.at(i - 1) > 3_000) return false;
    let highest = Number.NEGATIVE_INFINITY;
    const pgas = this.scratchPgas;
    let pgaCount = 0;
    for (let i = from; i < to; i += 1) {
      const value = h.get(i, INTENSITY);
      if (finite(value)) highest = Math.max(highest, value);
      const logged = h.get(i, PGA);
      if (!Number.isNaN(logged)) pgas[pgaCount++] = logged;
    }
    if (!(intensity - highest >= theta(t))) return false;
    return pgaCount >= 4 && pga - sortedPercentile(pgas.subarray(0, pgaCount).sort(), 0.75) >= 0.7;
  }

  // ------------------------------------------------------------ after the samples

  private expire(now: number): void {
    // Tracks created by this call are fresh: the id-ordered list, which does
    // not hold them yet, has every track that can be too old.
    const oldest = now - QUALITY_LIMITS.maxAgeMs;
    for (const t of this.sortedTracks) if (!t.removed && !t.quarantined && t.at < oldest) this.drop(t);
    // Map order is insertion order: the oldest inserted go first.
    for (const t of this.tracks.values()) {
      if (this.tracks.size <= QUALITY_LIMITS.maxTracks) break;
      this.drop(t);
    }
  }

  private drop(t: Track): void {
    this.tracks.delete(t.id);
    t.removed = true;
    this.topologyChanged = true;
  }

  // After a change of the track set a track searches again only when its 7
  // nearest could have changed: one of them left, a new track comes closer
  // than the 7th, or it had fewer than 7. A few searches scan the tracks'
  // unit vectors directly; many (the first frame, a large arrival) build the
  // tree. Both give the same 7, nearest first, ties by id.
  private rebuildNeighbours(): void {
    this.topologyChanged = false;
    const previous = this.sortedTracks;
    let kept = previous;
    for (let i = 0; i < previous.length; i += 1) {
      if (previous[i]!.removed) {
        kept = previous.filter((t) => !t.removed);
        break;
      }
    }
    const removedAny = kept.length !== previous.length;
    const added: Track[] = [];
    for (const t of this.created) if (!t.removed) added.push(t);
    this.created.length = 0;
    // The kept tracks are in id order already: only the new ones are sorted,
    // then merged in (ids are unique).
    const tracks = mergeById(kept, added.sort(byId));
    this.sortedTracks = tracks;
    const n = tracks.length;
    const searchAll = added.length > INCREMENTAL_ADDED_LIMIT;
    const searches = this.searchAt;
    searches.length = 0;
    for (let index = 0; index < n; index += 1) {
      const t = tracks[index]!;
      if (searchAll || t.nearest === null || nearestMayChange(t, removedAny, added)) searches.push(index);
    }
    if (searches.length > SCAN_SEARCH_LIMIT) {
      const tree = new StationTree(tracks);
      for (const index of searches) {
        const found = tree.nearest(index, QUALITY_LIMITS.neighbours);
        const best = this.best;
        best.count = found.length;
        for (let i = 0; i < found.length; i += 1) {
          best.d2[i] = found[i]!.squaredChord;
          best.index[i] = found[i]!.index;
        }
        setNeighbours(tracks[index]!, tracks, best);
      }
    } else if (searches.length > 0) {
      if (this.coords.length < n * 3) this.coords = new Float64Array(Math.max(n * 3, this.coords.length * 2));
      const c = this.coords;
      for (let i = 0; i < n; i += 1) {
        const t = tracks[i]!;
        c[i * 3] = t.x;
        c[i * 3 + 1] = t.y;
        c[i * 3 + 2] = t.z;
      }
      for (const index of searches) setNeighbours(tracks[index]!, tracks, this.scanNearest(index, n));
    }
  }

  // The 7 nearest other tracks of sortedTracks[index] by a scan of all of
  // them, measured exactly as the tree measures them. Indices follow id
  // order, so a tie by id is a tie by index.
  private scanNearest(index: number, n: number): NearestScratch {
    const c = this.coords;
    const best = this.best;
    const k = QUALITY_LIMITS.neighbours;
    const d2s = best.d2;
    const at = best.index;
    best.count = 0;
    const x = c[index * 3]!;
    const y = c[index * 3 + 1]!;
    const z = c[index * 3 + 2]!;
    let worst = Infinity;
    for (let i = 0; i < n; i += 1) {
      if (i === index) continue;
      const dx = c[i * 3]! - x;
      const dy = c[i * 3 + 1]! - y;
      const dz = c[i * 3 + 2]! - z;
      const d2 = dx * dx + dy * dy + dz * dz;
      // Scanned in index order: an equal distance never goes before one already kept.
      if (d2 >= worst) continue;
      let slot = best.count < k ? best.count : k - 1;
      while (slot > 0 && d2 < d2s[slot - 1]!) {
        d2s[slot] = d2s[slot - 1]!;
        at[slot] = at[slot - 1]!;
        slot -= 1;
      }
      d2s[slot] = d2;
      at[slot] = i;
      if (best.count < k) best.count += 1;
      if (best.count === k) worst = d2s[k - 1]!;
    }
    return best;
  }

  // ------------------------------------------------------------ quality pass

  private qualityPass(t: Track, now: number, newest: number): void {
    if (t.rapidRise) this.rapidRiseIsolation(t, now);
    if (t.qualityAt === t.at) return;
    if (t.at - t.qualityAt > QUALITY_LIMITS.lagMs) {
      t.isolatedSince = null;
      t.recoveredSince = null;
    }
    t.qualityAt = t.at;

    const pgaOnly = isPgaOnly(t);
    const intensity = t.sampleIntensity;
    const pga = currentPga(t);
    const raised = pgaOnly ? pga !== null && pga >= 0 && pgaSignals(t, pga) : intensity >= 1;
    // Only a raised or a quarantined station needs its peers judged.
    const peers = this.peerTracks;
    const waits = this.peerWaits;
    peers.length = 0;
    waits.length = 0;
    // The peers count only when every one of them is quiet: the first that
    // is not ends the search.
    let allQuiet = true;
    if (raised || t.quarantined) {
      const neighbours = t.neighbours;
      for (let i = 0; i < neighbours.length; i += 1) {
        const { track, distanceKm } = neighbours[i]!;
        if (Math.abs(track.at - t.at) > QUALITY_LIMITS.lagMs || Math.abs(now - track.at) > QUALITY_LIMITS.lagMs) continue;
        if (!this.isQuiet(track, pgaOnly)) {
          allQuiet = false;
          break;
        }
        peers.push(track);
        waits.push(Math.max(4_000, waveAllowanceMs(distanceKm)));
      }
    }
    const quiet = allQuiet && peers.length >= 2;
    const isolated = t.at >= newest - QUALITY_LIMITS.lagMs && quiet && raised;
    if (!isolated) t.isolatedSince = null;
    else {
      const since = (t.isolatedSince ??= t.at);
      if (!t.quarantined) {
        let covering = 0;
        for (let i = 0; i < peers.length; i += 1) {
          const wait = waits[i]!;
          if (reportedContinuously(peers[i]!, since, since + wait) && t.at > since + wait) covering += 1;
        }
        if (covering >= 2) this.quarantine(t, pgaOnly ? "pga" : "intensity");
      }
    }

    if (!t.quarantined) return;
    const recovering =
      quiet && (pgaOnly || intensity < 1) && (t.quarantineMetric !== "pga" || pga !== null) && (pga === null || pga < 0);
    if (!recovering) {
      t.recoveredSince = null;
      return;
    }
    const since = (t.recoveredSince ??= t.at);
    if (t.at - since >= QUALITY_LIMITS.recoveryMs) this.release(t, now, pga);
  }

  private isQuiet(peer: Track, forPgaOnly: boolean): boolean {
    const known = forPgaOnly ? 8 : 4;
    const value = forPgaOnly ? 2 : 1;
    if (peer.quietPass !== this.pass) {
      peer.quietPass = this.pass;
      peer.quietBits = 0;
    }
    if (!(peer.quietBits & known)) peer.quietBits |= known | (isQuietPeer(peer, forPgaOnly) ? value : 0);
    return (peer.quietBits & value) !== 0;
  }

  private rapidRiseIsolation(t: Track, now: number): void {
    const { at: m, metric } = t.rapidRise!;
    let latest: number | null = null;
    if (metric === "intensity") {
      for (let i = t.history.length - 1; i >= 0 && latest === null; i -= 1) if (finite(t.history.get(i, INTENSITY))) latest = t.history.at(i);
    } else latest = t.pgaHistory.length > 0 ? t.pgaHistory.at(t.pgaHistory.length - 1) : null;
    if (latest === null) return;
    let covering = 0;
    for (const { track, distanceKm } of t.neighbours) {
      if (Math.abs(now - track.at) > QUALITY_LIMITS.lagMs || Math.abs(latest - track.at) > QUALITY_LIMITS.lagMs) continue;
      const end = m + waveAllowanceMs(distanceKm);
      if (signalledWithin(track, m - 1_000, end)) {
        t.rapidRise = null;
        return;
      }
      if (track.baselineAt !== null && latest > end && reportedContinuously(track, m, end)) covering += 1;
    }
    if (covering >= 2 && !t.quarantined) this.quarantine(t, metric);
  }

  private quarantine(t: Track, metric: QualityMetric): void {
    t.quarantined = true;
    t.quarantineMetric = metric;
    t.acceptedSignal = false;
    t.reason = "isolated-plateau";
    t.recoveredSince = null;
  }

  private release(t: Track, now: number, pga: number | null): void {
    const keepFrom = t.at - QUALITY_LIMITS.recoveryMs;
    t.history.keepFrom(keepFrom);
    t.pgaHistory.keepFrom(keepFrom);
    t.baseline = finite(t.sampleIntensity) ? t.sampleIntensity : null;
    t.spread = 0;
    t.pgaBaseline = pga;
    t.baselineAt = now;
    t.onset = null;
    t.renewedOnset = null;
    t.spike = false;
    t.spikeAt = null;
    t.rapidRise = null;
    t.quarantined = false;
    t.quarantineMetric = null;
    t.isolatedSince = null;
    t.recoveredSince = null;
    t.reason = null;
  }

  // ------------------------------------------------------------ verdict

  private verdict(t: Track, now: number, newest: number): void {
    if (t.quarantined) {
      t.reason = "isolated-plateau";
      t.acceptedSignal = false;
      return;
    }
    t.reason = this.reasonFor(t, now, newest);
    t.acceptedSignal = t.reason === null && t.onset !== null;
  }

  private reasonFor(t: Track, now: number, newest: number): QualityReason | null {
    const span = t.history.length > 0 ? t.at - t.history.at(0) : 0;
    if (span < 6_000 || t.history.length < QUALITY_LIMITS.learnEntries) return "learning";
    if (t.at < newest - QUALITY_LIMITS.lagMs || t.at < now - QUALITY_LIMITS.lagMs) return "stale";
    if (t.onset === null) return null;
    const onset = t.onset;
    // Agreeing peers: reporting now, signalling within the last second, with an onset within the wave allowance.
    let peers = 0;
    let highestPeerIntensity = Number.NEGATIVE_INFINITY;
    let highestPeerPga = Number.NEGATIVE_INFINITY;
    for (const { track, distanceKm } of t.neighbours) {
      if (
        Math.abs(now - track.at) > QUALITY_LIMITS.lagMs ||
        Math.abs(newest - track.at) > QUALITY_LIMITS.lagMs ||
        track.onset === null ||
        track.signalAt === null ||
        track.at - track.signalAt > 1_000 ||
        Math.abs(track.onset - onset) > waveAllowanceMs(distanceKm)
      )
        continue;
      peers += 1;
      if (finite(track.sampleIntensity)) highestPeerIntensity = Math.max(highestPeerIntensity, track.sampleIntensity);
      const peerPga = currentPga(track);
      if (peerPga !== null) highestPeerPga = Math.max(highestPeerPga, peerPga);
    }
    const noisy = t.noisyUntil !== null && t.noisyUntil > now;
    const needed = noisy ? 3 : 2;
    if (peers < needed) return noisy ? "urban-noise" : "isolated-rise";

    const intensity = t.sampleIntensity;
    const pga = currentPga(t);
    const isolatedSpike =
      t.spikeAt !== null &&
      t.at - t.spikeAt < 2_000 &&
      ((finite(intensity) && intensity > highestPeerIntensity + 2) || (pga !== null && pga >= 0 && pga - highestPeerPga > 1.3));
    if (isolatedSpike) return "isolated-spike";

    const duration = t.at - onset;
    const sustained = duration >= 1_000 && entriesSince(t, onset) >= 2;
    const strong = peers >= 4 && intensity >= 1.5;
    if (t.kma) {
      const floor = Math.max(-1, (t.baseline ?? Number.POSITIVE_INFINITY) + theta(t));
      const h = t.history;
      const previous = h.length - 2;
      const both = previous >= 0 && t.at - h.at(previous) <= 2_500 && h.get(previous, INTENSITY) >= floor && intensity >= floor;
      if (!both) return "awaiting-peers";
    }
    return sustained || strong ? null : "awaiting-peers";
  }
}

