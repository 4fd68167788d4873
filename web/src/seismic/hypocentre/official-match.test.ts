import { describe, expect, it } from "vitest";
import { DIRECT_PS_KM_PER_DEGREE, directPsTravelTime } from "../estimate/direct-ps-travel-times";
import { buildEvidenceBundle, isValidEvidenceBundle, isValidOfficialReference, isValidSource } from "./evidence-bundle";
import { matchOfficial, type MatchResult } from "./official-match";
import { OfficialPresenter } from "./official-presenter";
import type { EvidenceBundle, EvidenceSite, EvidenceSource, HypEvent, OfficialReference } from "./records";
import { committedDirectPsGrid, destination, estimate, evidence, hypEvent, station } from "./testing/fixtures";

const grid = committedDirectPsGrid();
const T0 = 1_800_000_000_000;
const NOW = T0 + 40_000;
const EPICENTRE = { latitude: 35.0, longitude: 139.5 };

function official(overrides: Partial<OfficialReference> = {}): OfficialReference {
  return {
    id: "official:jma:JMA:20261215000000",
    latitude: EPICENTRE.latitude,
    longitude: EPICENTRE.longitude,
    originAt: T0,
    issuedAt: T0 + 8_000,
    receivedAt: T0 + 9_000,
    magnitude: 5.2,
    depthKm: 10,
    expiresAt: T0 + 600_000,
    ...overrides,
  };
}

// A site `distanceKm` from the epicentre whose onset is the given phase's time
// from a source there (`originAt`, `depthKm`), plus `offsetSeconds`.
function site(
  id: string,
  bearing: number,
  distanceKm: number,
  options: { phase?: "p" | "s"; offsetSeconds?: number; originAt?: number; depthKm?: number; uncertaintySeconds?: number } = {},
): EvidenceSite {
  const angle = distanceKm / DIRECT_PS_KM_PER_DEGREE;
  const at = destination(EPICENTRE.latitude, EPICENTRE.longitude, bearing, angle);
  const seconds = directPsTravelTime(grid, options.phase ?? "p", options.depthKm ?? 10, angle)!;
  return {
    physicalId: `nied:${id}`,
    latitude: at.latitude,
    longitude: at.longitude,
    observedAt: Math.round((options.originAt ?? T0) + (seconds + (options.offsetSeconds ?? 0)) * 1000),
    uncertaintySeconds: options.uncertaintySeconds ?? 6,
  };
}

// Ten stations fitting the official P times, spread over 15–75 km round the
// epicentre: onsets spanning about 8 s and stations 60 km apart.
function tenFitting(): EvidenceSite[] {
  return Array.from({ length: 10 }, (_, index) => site(`TST${String(index).padStart(3, "0")}`, index * 36, 15 + index * 6.5, { offsetSeconds: (index % 3) - 1 }));
}

function bundleOf(sites: EvidenceSite[], extra: Partial<EvidenceBundle> = {}): EvidenceBundle {
  return {
    schemaVersion: 1,
    eventId: "hyp:live:1:1",
    revision: 1,
    generatedAt: NOW,
    totalPhysicalStations: sites.length,
    complete: true,
    sourceHistory: { complete: true, branches: [] },
    sites: [...sites].sort((a, b) => (a.physicalId < b.physicalId ? -1 : 1)),
    ...extra,
  };
}

const agreeing: EvidenceSource = { ...EPICENTRE, originAt: T0 + 500, depthKm: 12 };

function match(bundle: unknown, reference = official(), competing: EvidenceSource | null = agreeing): MatchResult {
  return matchOfficial(bundle, reference, NOW, competing, grid);
}

// Onsets that are the S arrivals of a source 12 s earlier than the official origin.
function echoOfEarlierSource(): { sites: EvidenceSite[]; earlier: EvidenceSource } {
  const earlier = { ...EPICENTRE, originAt: T0 - 12_000, depthKm: 10 };
  const sites = Array.from({ length: 8 }, (_, index) => site(`ECH${index}`, index * 45, 60 + index * 10, { phase: "s", originAt: earlier.originAt }));
  return { sites, earlier };
}

describe("match test", () => {
  it("matches ten stations on the official P times within 12 s, spanning 5 s and 60 km", () => {
    expect(match(bundleOf(tenFitting()))).toEqual({
      matched: true,
      reason: "matched",
      phase: "P",
      supportingStations: 10,
      independentStations: 0,
      medianResidualSeconds: expect.any(Number),
    });
    expect(match(bundleOf(tenFitting())).medianResidualSeconds!).toBeLessThan(1.1);
  });

  it.each<[string, () => MatchResult, string]>([
    ["a bundle of 2,049 sites", () => match(bundleOf(Array.from({ length: 2_049 }, (_, index) => site(`M${index}`, index % 360, 20 + (index % 50))))), "invalid-evidence"],
    ["a bundle of another revision", () => matchOfficial(bundleOf(tenFitting()), official(), NOW, agreeing, grid, { revision: 2 }), "invalid-evidence"],
    ["a reference issued before its origin", () => match(bundleOf(tenFitting()), official({ issuedAt: T0 - 1 })), "invalid-official"],
    ["a reference off the globe", () => match(bundleOf(tenFitting()), official({ latitude: 91 })), "invalid-official"],
    ["a reference without depth", () => match(bundleOf(tenFitting()), official({ depthKm: null })), "missing-depth"],
    ["a reference 701 km deep", () => match(bundleOf(tenFitting()), official({ depthKm: 701 })), "missing-depth"],
    ["three sites", () => match(bundleOf(tenFitting().slice(0, 3))), "insufficient-sites"],
    ["an incomplete history", () => match(bundleOf(tenFitting(), { sourceHistory: { complete: false, branches: [] } })), "incomplete-history"],
    ["onsets 25 s late", () => match(bundleOf(tenFitting().map((entry) => ({ ...entry, observedAt: entry.observedAt + 25_000 })))), "phase-mismatch"],
    [
      "an earlier solution that explains the onsets",
      () => {
        const { sites, earlier } = echoOfEarlierSource();
        const branch = { eventId: "hyp:live:1:1", revision: 0, source: earlier, sites };
        return match(bundleOf(sites, { sourceHistory: { complete: true, branches: [branch] } }));
      },
      "historical-competing-source",
    ],
    [
      "onsets at one distance within 3 s",
      () => match(bundleOf(Array.from({ length: 6 }, (_, index) => site(`RNG${index}`, index * 60, 40)))),
      "insufficient-propagation",
    ],
    [
      "a local solution 12 s away that explains the onsets",
      () => {
        const { sites, earlier } = echoOfEarlierSource();
        return match(bundleOf(sites), official(), earlier);
      },
      "competing-local-source",
    ],
  ])("refuses %s", (_case, run, reason) => {
    const result = run();
    expect([result.matched, result.reason]).toEqual([false, reason]);
  });

  // Stations that fit neither phase within 12 s, but within 12 + uncertainty.
  const nearMisses = (count: number) => Array.from({ length: count }, (_, index) => site(`OFF${index}`, 20 + index * 90, 140, { offsetSeconds: -13 }));

  it.each<[string, EvidenceSite[], EvidenceSource | null, string, number]>([
    ["10 fitting and 4 fitting neither phase keep their own display", [...tenFitting(), ...nearMisses(4)], agreeing, "phase-mismatch", 4],
    [
      "36 fitting and 4 near misses, with an own solution 4 s, 10 km deep and 25 km from the official",
      [...Array.from({ length: 36 }, (_, index) => site(`FIT${index}`, index * 10, 15 + index * 3)), ...nearMisses(4)],
      { latitude: 35.2, longitude: 139.5, originAt: T0 + 4_000, depthKm: 20 },
      "matched",
      0,
    ],
    [
      "the same with an own solution 30 km away",
      [...Array.from({ length: 36 }, (_, index) => site(`FIT${index}`, index * 10, 15 + index * 3)), ...nearMisses(4)],
      { latitude: 35.27, longitude: 139.5, originAt: T0, depthKm: 10 },
      "independent-sites-remain",
      4,
    ],
  ])("%s", (_case, sites, competing, reason, independent) => {
    const result = match(bundleOf(sites), official(), competing);
    expect([result.reason, result.independentStations]).toEqual([reason, independent]);
  });
});

describe("evidence checks", () => {
  const sites = tenFitting();
  const valid = bundleOf(sites, { competingSource: agreeing });
  const branch = (count: number, prefix = "B") => ({
    eventId: "hyp:live:0:1",
    revision: 1,
    source: agreeing,
    sites: Array.from({ length: count }, (_, index) => ({ ...sites[0]!, physicalId: `nied:${prefix}${index}` })),
  });

  it("accepts a sound bundle", () => {
    expect(isValidEvidenceBundle(valid, "hyp:live:1:1", 1, NOW)).toBe(true);
    expect(isValidEvidenceBundle({ ...valid, sourceHistory: { complete: true, branches: [branch(2_048), branch(2_048, "C")] } }, "hyp:live:1:1", 1, NOW)).toBe(true);
  });

  it.each<[string, unknown]>([
    ["schema version 2", { ...valid, schemaVersion: 2 }],
    ["another event", { ...valid, eventId: "hyp:live:2:1" }],
    ["generated 30,001 ms ago", { ...valid, generatedAt: NOW - 30_001 }],
    ["generated 2,001 ms ahead", { ...valid, generatedAt: NOW + 2_001 }],
    ["a station count that is not the site count", { ...valid, totalPhysicalStations: 9 }],
    ["not complete", { ...valid, complete: false }],
    ["a station twice", { ...valid, sites: [...sites, sites[0]], totalPhysicalStations: 11 }],
    ["an uncertainty of 31 s", { ...valid, sites: sites.map((entry, index) => (index ? entry : { ...entry, uncertaintySeconds: 31 })) }],
    ["a 193-character station id", { ...valid, sites: sites.map((entry, index) => (index ? entry : { ...entry, physicalId: "x".repeat(193) })) }],
    ["a site 2,001 ms after generation", { ...valid, generatedAt: NOW - 5_000, sites: sites.map((entry, index) => (index ? entry : { ...entry, observedAt: NOW - 2_999 })) }],
    ["a site 1,200,001 ms old", { ...valid, sites: sites.map((entry, index) => (index ? entry : { ...entry, observedAt: NOW - 1_200_001 })) }],
    ["a competing source 701 km deep", { ...valid, competingSource: { ...agreeing, depthKm: 701 } }],
    ["17 history branches", { ...valid, sourceHistory: { complete: true, branches: Array.from({ length: 17 }, () => branch(4)) } }],
    ["a branch of 3 sites", { ...valid, sourceHistory: { complete: true, branches: [branch(3)] } }],
    ["4,097 history sites", { ...valid, sourceHistory: { complete: true, branches: [branch(2_048), branch(2_048, "C"), branch(4, "D")] } }],
    ["not an object", "bundle"],
  ])("refuses a bundle with %s", (_case, bundle) => {
    expect(isValidEvidenceBundle(bundle, "hyp:live:1:1", 1, NOW)).toBe(false);
  });

  it.each<[string, Partial<OfficialReference>, boolean]>([
    ["a sound reference", {}, true],
    ["received before issue", { receivedAt: T0 + 7_000 }, false],
    ["received after now", { receivedAt: NOW + 1 }, false],
    ["without receipt, issued by now", { receivedAt: undefined }, true],
    ["20 minutes after origin", { issuedAt: T0, receivedAt: T0, originAt: NOW - 1_200_000 }, false],
    ["a time that is not finite", { issuedAt: Number.NaN }, false],
    ["an id of another kind", { id: "hyp:live:1:1" }, false],
  ])("reference validity: %s", (_case, overrides, expected) => {
    expect(isValidOfficialReference(official(overrides), NOW)).toBe(expected);
  });

  it.each<[string, Partial<EvidenceSource>, boolean]>([
    ["a sound source", {}, true],
    ["701 km deep", { depthKm: 701 }, false],
    ["latitude 91", { latitude: 91 }, false],
    ["an origin in the future", { originAt: NOW + 1 }, false],
    ["an origin 20 minutes ago", { originAt: NOW - 1_200_000 }, false],
  ])("source validity: %s", (_case, overrides, expected) => {
    expect(isValidSource({ ...agreeing, ...overrides }, NOW)).toBe(expected);
  });
});

// An engine event whose evidence is the given sites, located at `at`.
function eventOf(id: string, sites: EvidenceSite[], at: EvidenceSource = agreeing, calculatedAt = T0 + 20_000): HypEvent {
  const items = sites.map((entry) => evidence(station(entry.physicalId, entry.latitude, entry.longitude), entry.observedAt, entry.uncertaintySeconds));
  return hypEvent(id, items, estimate(at.latitude, at.longitude, at.depthKm, at.originAt, calculatedAt));
}

describe("building a bundle", () => {
  it("describes the motion evidence, one site per station sorted by id, with a complete history while located once", () => {
    const event = eventOf("hyp:live:1:1", [...tenFitting()].reverse());
    const bundle = buildEvidenceBundle(event, NOW);
    expect(bundle.sites.map((entry) => entry.physicalId)).toEqual(tenFitting().map((entry) => entry.physicalId));
    expect(JSON.stringify(Object.keys(bundle))).toBe(
      '["schemaVersion","eventId","revision","generatedAt","totalPhysicalStations","complete","competingSource","sourceHistory","sites"]',
    );
    expect([bundle.complete, bundle.totalPhysicalStations, bundle.sourceHistory]).toEqual([true, 10, { complete: true, branches: [] }]);
    expect(isValidEvidenceBundle(bundle, event.id, event.revision, NOW)).toBe(true);
  });

  it("is incomplete, without sites, when a station's onsets disagree", () => {
    const event = eventOf("hyp:live:1:1", tenFitting());
    event.evidence.push({ ...event.evidence[0]!, observedAt: event.evidence[0]!.observedAt + 1_000 });
    expect(buildEvidenceBundle(event, NOW)).toMatchObject({ complete: false, totalPhysicalStations: 0, sites: [] });
  });

  it("has an incomplete default history once the event was located again", () => {
    const event = eventOf("hyp:live:1:1", tenFitting());
    event.hypFirstLocatedAt = T0 + 15_000;
    event.updatedAt = T0 + 20_000;
    expect(buildEvidenceBundle(event, NOW).sourceHistory).toEqual({ complete: false, branches: [] });
  });
});

describe("presenter", () => {
  const presenter = () => new OfficialPresenter(() => grid);

  it("supersedes an event that one official reference explains, and clears it again", () => {
    const matcher = presenter();
    const event = eventOf("hyp:live:1:1", tenFitting());
    const [presented] = matcher.present([event], [official()], NOW);
    expect(presented!.supersededBy).toBe("official:jma:JMA:20261215000000");
    expect(event.supersededBy).toBeNull();
    // Past its 20 minutes the reference is gone, and so is the mark.
    const later = matcher.present([presented!], [], T0 + 1_200_000);
    expect(later[0]!.supersededBy).toBeNull();
  });

  it.each<[string, (matcher: OfficialPresenter, event: HypEvent) => HypEvent[], string | null]>([
    ["two matching references: neither supersedes", (matcher, event) => matcher.present([event], [official(), official({ id: "official:cwa:CWA:1" })], NOW), null],
    [
      "a cancelled reference never supersedes again",
      (matcher, event) => {
        matcher.present([event], [official()], NOW);
        matcher.cancel(official().id);
        return matcher.present([event], [official({ issuedAt: T0 + 10_000, receivedAt: T0 + 10_000 })], NOW + 1_000);
      },
      null,
    ],
    [
      "the same onsets without an earlier solution",
      (matcher, event) => {
        const moved = eventOf(event.id, echoOfEarlierSource().sites, agreeing);
        return matcher.present([moved], [official()], NOW);
      },
      official().id,
    ],
    ["a replay event is left alone", (matcher, event) => matcher.present([{ ...event, mode: "replay" }], [official()], NOW), null],
    ["an event merged into another keeps its merge target", (matcher, event) => matcher.present([{ ...event, supersededBy: "hyp:live:0:1" }], [official()], NOW), "hyp:live:0:1"],
  ])("%s", (_case, run, expected) => {
    const [presented] = run(presenter(), eventOf("hyp:live:1:1", tenFitting()));
    expect(presented!.supersededBy).toBe(expected);
  });

  it("keeps the event of an earlier solution, 12 s before the official origin, that explains its onsets", () => {
    const matcher = presenter();
    const { sites, earlier } = echoOfEarlierSource();
    const early = eventOf("hyp:live:1:1", sites, earlier, T0 + 27_000);
    expect(matcher.present([early], [], T0 + 35_000)[0]!.supersededBy).toBeNull();
    const moved = eventOf("hyp:live:1:1", sites, agreeing, T0 + 33_000);
    moved.revision = 2;
    moved.hypFirstLocatedAt = early.hypFirstLocatedAt;
    expect(matcher.present([moved], [official()], NOW)[0]!.supersededBy).toBeNull();
    expect(matcher.matchResults(moved.id).get(official().id)?.reason).toBe("historical-competing-source");
  });

  it("marks the history incomplete when a report goes back in time", () => {
    const matcher = presenter();
    const event = eventOf("hyp:live:1:1", tenFitting());
    matcher.present([{ ...event, revision: 3 }], [], NOW - 2_000);
    matcher.present([event], [official()], NOW);
    expect(matcher.matchResults(event.id).get(official().id)?.reason).toBe("incomplete-history");
  });

  it("keeps at most 64 references, the newest", () => {
    const matcher = presenter();
    const references = Array.from({ length: 70 }, (_, index) => official({ id: `official:jma:JMA:${index}` }));
    matcher.present([], references, NOW);
    expect(matcher.referenceIds).toHaveLength(64);
    expect(matcher.referenceIds[0]).toBe("official:jma:JMA:6");
  });

  it("keeps the newer copy of a reference", () => {
    const matcher = presenter();
    matcher.present([], [official({ issuedAt: T0 + 9_000, latitude: 36 })], NOW);
    const event = eventOf("hyp:live:1:1", tenFitting());
    // An older copy (the right position) does not replace the newer one (far off).
    expect(matcher.present([event], [official()], NOW)[0]!.supersededBy).toBeNull();
  });

  it("uses the cloud event's own evidence and published position", () => {
    const matcher = presenter();
    const cloud: HypEvent = {
      ...hypEvent("quorvel-self:1", [], null),
      ...agreeing,
      status: "tracking",
      publishedLocation: {
        provenance: "quorvel-cloud",
        epicenter: "test",
        expiresAt: NOW + 60_000,
        maximumIntensity: null,
        intensityScale: "jma",
        isFinal: false,
        qualityGrade: null,
      },
    };
    cloud.presentationEvidence = { ...bundleOf(tenFitting()), eventId: "quorvel-self:1" };
    expect(matcher.present([cloud], [official()], NOW)[0]!.supersededBy).toBe(official().id);
    cloud.presentationEvidence = { ...cloud.presentationEvidence, revision: 2 };
    expect(matcher.present([cloud], [official()], NOW)[0]!.supersededBy).toBeNull();
  });
});
