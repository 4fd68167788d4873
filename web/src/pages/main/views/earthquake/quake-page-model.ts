// The real-time earthquake page's rules, kept apart from the view so each can
// be checked on its own: which warnings a mode shows, the cards they become,
// what speech is handed, the presentation time and the time card's status and
// details, the largest station value of the head-up display.
//
// Modes, by priority: a replay (of a package, an archive scene or an event),
// a self-sensing (HYP) replay, a map simulation, the Wenchuan scene, live.
// Mixing them up would show a test or a replay as live, so every rule here
// takes the mode first.

import type { StackCard } from "@/map/eew-layers/card-stack-rotation";
import { buildEewCardModel } from "@/eew/eew-card-model";
import { isEewDisplayed, type EewDisplayContext } from "@/eew/eew-display";
import type { EewCardModel, EewCardSection, EewCardVariant, WarningRevision } from "@/eew/warning-types";
import { liveTimeStatus, type TimeStatus } from "@/map/observation/time-status";

export type PageMode =
  | { kind: "live" }
  | { kind: "replay"; simulated: boolean }
  | { kind: "hyp-replay" }
  | { kind: "map-simulation" }
  | { kind: "wenchuan" };

export const LIVE_MODE: PageMode = { kind: "live" };

interface PageModeInput {
  // A replay of a package, an archive scene or an event (the earthquake page's own player).
  replay: boolean;
  // A self-sensing replay other than the Wenchuan scene.
  hypReplay: boolean;
  // The station-reaction test the settings started.
  simulation: boolean;
  wenchuan: boolean;
}

// The mode in force, by priority.
export function pageModeOf(input: PageModeInput): PageMode {
  if (input.replay) return { kind: "replay", simulated: false };
  if (input.hypReplay) return { kind: "hyp-replay" };
  if (input.simulation) return { kind: "map-simulation" };
  if (input.wenchuan) return { kind: "wenchuan" };
  return LIVE_MODE;
}

// The live EEW is handed to speech only this long after its issue.
export const LIVE_SPEECH_WINDOW_MS = 120_000;

// ---- Warnings shown ------------------------------------------------------

type ShownCase = "replay" | "test" | "none" | "live";

interface ShownWarningsInput {
  mode: PageMode;
  // The replay's warnings displayed now (for the user's place).
  replayWarnings: readonly WarningRevision[];
  // The manual test events on screen that are not cancelled or expired.
  testWarnings: readonly WarningRevision[];
  // Whether any test event's card is on screen, a cancelled or expired one
  // included (by default: whether some test event runs).
  testCardsShown?: boolean;
  // The dashboard's current EEW when it is relevant at the user's place now.
  liveWarning: WarningRevision | null;
}

interface ShownWarnings {
  case: ShownCase;
  warnings: WarningRevision[];
  // Whether the live warning's official forecast may colour the regional fill.
  officialForecast: boolean;
}

function replayWarningId(record: WarningRevision): string {
  return `${record.source?.id ?? ""}:${record.rawSourceLabel}:${record.sourceEventId}`;
}

export function shownWarnings(input: ShownWarningsInput): ShownWarnings {
  const { mode } = input;
  if (mode.kind === "replay") {
    const warnings = input.replayWarnings.map((record) => ({ ...record, isTest: mode.simulated || record.isTest }));
    return { case: "replay", warnings, officialForecast: false };
  }
  if (input.testWarnings.length > 0 || input.testCardsShown === true) return { case: "test", warnings: [...input.testWarnings], officialForecast: false };
  if (mode.kind === "map-simulation" || mode.kind === "hyp-replay") return { case: "none", warnings: [], officialForecast: false };
  if (mode.kind === "wenchuan" || !input.liveWarning) return { case: "none", warnings: [], officialForecast: false };
  return { case: "live", warnings: [input.liveWarning], officialForecast: true };
}

// ---- Cards ----------------------------------------------------------------

// The intensity a test event shows when it names none: from its magnitude.
export function testIntensityOf(magnitude: number | null): string {
  const m = magnitude ?? Number.NEGATIVE_INFINITY;
  if (m >= 7) return "6+";
  if (m >= 6) return "6-";
  if (m >= 5) return "5-";
  if (m >= 4) return "4";
  return "3";
}

const TEST_ALERT_MAGNITUDE = 5;

export function testMarkerOf(magnitude: number | null): "警" | "预" {
  return magnitude !== null && magnitude >= TEST_ALERT_MAGNITUDE ? "警" : "预";
}

interface TestCardEvent {
  id: string;
  record: WarningRevision;
  // The tool's own choice of card, if any.
  variant?: EewCardVariant | "";
  // The card's source line (its issuers, marked as a local simulation).
  sourceLine?: string;
}

// A test event is on screen while its record would be: a running one for its
// own display window, a cancelled one for a short while after the cancel, an
// "expire" record never.
export function shownTestEvents<E extends { record: WarningRevision }>(events: readonly E[], nowMs: number, context: EewDisplayContext): E[] {
  return events.filter((event) => isEewDisplayed(event.record, nowMs, context));
}

// The test records still running: neither cancelled nor expired.
export function runningTestWarnings(records: readonly WarningRevision[], nowMs: number): WarningRevision[] {
  return records.filter(
    (record) => record.messageType !== "cancel" && record.messageType !== "expire" && !(record.expiresAt && Date.parse(record.expiresAt) <= nowMs),
  );
}

// A manual test event's card: its intensity from its magnitude when it has
// none, "警" (an alert card) from M 5, else "预". A chosen variant wins, except
// over a cancellation, which always shows as the cancel card.
export function testCardModel(record: WarningRevision, variant?: EewCardVariant | ""): { warning: EewCardModel; variant: EewCardVariant | undefined } {
  const model = buildEewCardModel(record);
  if (record.messageType === "cancel") return { warning: model, variant: "cancel" };
  if (variant) return { warning: model, variant };
  const alert = testMarkerOf(record.magnitude) === "警";
  const plum = record.calculationMethod === "plum";
  const chosen: EewCardVariant = plum ? (alert ? "plum-alert" : "plum-forecast") : alert ? "alert" : "forecast";
  return {
    warning: {
      ...model,
      estimatedIntensity: model.estimatedIntensity ?? testIntensityOf(record.magnitude),
      estimatedIntensityScale: record.maximumIntensity === null ? "jma" : model.estimatedIntensityScale,
      messageMarker: testMarkerOf(record.magnitude),
      cardVariant: chosen,
    },
    variant: chosen,
  };
}

export function testCards(events: readonly TestCardEvent[], section: EewCardSection): StackCard[] {
  return events.map((event) => {
    const { warning, variant } = testCardModel(event.record, event.variant);
    const shown = event.sourceLine === undefined ? warning : { ...warning, sourceSummary: event.sourceLine };
    return { key: `test:${event.id}`, warning: shown, section, variant };
  });
}

export function replayCards(records: readonly WarningRevision[], section: (record: WarningRevision) => EewCardSection): StackCard[] {
  return records.map((record) => ({ key: `replay:${replayWarningId(record)}`, warning: buildEewCardModel(record), section: section(record) }));
}

// ---- Speech ---------------------------------------------------------------

interface SpeechInput {
  mode: PageMode;
  now: number;
  replayWarnings: readonly WarningRevision[];
  testWarnings: readonly WarningRevision[];
  liveWarning: WarningRevision | null;
  // The data mode is the live one (else the live warning is said as a test).
  liveData: boolean;
  // The live self-sensing reports, as warning records.
  selfSensing: readonly WarningRevision[];
}

const issuedAtOf = (record: WarningRevision) => Date.parse(record.issuedAt);

// The newest by issue time: one replayed or test warning is read at a time.
function newest(records: readonly WarningRevision[]): WarningRevision | null {
  let best: WarningRevision | null = null;
  for (const record of records) if (!best || issuedAtOf(record) >= issuedAtOf(best)) best = record;
  return best;
}

// The official, replayed or test warning handed to speech, or null.
export function spokenWarning(input: Omit<SpeechInput, "selfSensing">): WarningRevision | null {
  const { mode } = input;
  if (mode.kind === "replay") {
    const record = newest(input.replayWarnings);
    return record ? { ...record, isTest: mode.simulated || record.isTest } : null;
  }
  // The self-sensing scenes (another HYP replay, the Wenchuan scene) say nothing.
  if (mode.kind === "hyp-replay" || mode.kind === "wenchuan") return null;
  if (input.testWarnings.length > 0) {
    const record = newest(input.testWarnings);
    return record ? { ...record, isTest: true } : null;
  }
  if (mode.kind === "map-simulation") return null;
  const live = input.liveWarning;
  if (!live) return null;
  const age = input.now - issuedAtOf(live);
  if (!Number.isFinite(age) || age > LIVE_SPEECH_WINDOW_MS) return null;
  return input.liveData ? live : { ...live, isTest: true };
}

// Every warning handed to speech: the self-sensing reports go along with a
// replay's warning and with the live one, never with test events or in the
// self-sensing scenes and the map simulation.
export function spokenWarnings(input: SpeechInput): WarningRevision[] {
  const official = spokenWarning(input);
  const { mode } = input;
  const withSelfSensing = mode.kind === "replay" || (mode.kind === "live" && input.testWarnings.length === 0);
  const selfSensing = withSelfSensing ? input.selfSensing : [];
  return official ? [official, ...selfSensing] : [...selfSensing];
}

// ---- Time -----------------------------------------------------------------

interface PresentationClocks {
  now: number;
  replayNow: number | null;
  simulationNow: number | null;
  frozenAt: number | null;
  hypReplayNow: number | null;
}

export function presentationTimeOf(mode: PageMode, clocks: PresentationClocks): number {
  if (mode.kind === "replay" && clocks.replayNow !== null) return clocks.replayNow;
  if (mode.kind === "map-simulation" && clocks.simulationNow !== null) return clocks.simulationNow;
  if (clocks.frozenAt !== null) return clocks.frozenAt;
  // The Wenchuan scene plays on the self-sensing replay's clock too.
  if ((mode.kind === "hyp-replay" || mode.kind === "wenchuan") && clocks.hypReplayNow !== null) return clocks.hypReplayNow;
  return clocks.now;
}

export function pageTimeStatus(mode: PageMode, liveDetails: readonly string[]): TimeStatus {
  switch (mode.kind) {
    case "replay":
      return mode.simulated ? "simulation" : "replay";
    case "wenchuan":
      return "pseudo-live";
    case "hyp-replay":
    case "map-simulation":
      return "simulation";
    default:
      return liveTimeStatus(liveDetails);
  }
}

export interface PageDetailTexts {
  simulationHelp: string;
  wenchuanLines: readonly string[];
  hypReplayNote: string;
  eewTrouble: string;
  catalogueTrouble: string;
  initializing: string;
  ownStationIssue: string;
}

export interface PageDetailsInput {
  mode: PageMode;
  texts: PageDetailTexts;
  replayNote: string | null;
  replayStorageIssue: string | null;
  // The desktop's map-feed lines for "catalogue" and "eew".
  hubLines: readonly string[];
  mapSourceError: string | null;
  stationLines: readonly string[];
  // Web Preview with remote data: the sections' trouble.
  previewEewTrouble: boolean;
  previewCatalogueTrouble: boolean;
  mapReady: boolean;
  mapError: string | null;
  ownStationIssue: boolean;
}

// The time card's details, in the order the card lists them.
export function pageTimeDetails(input: PageDetailsInput): string[] {
  const { mode, texts } = input;
  const simulated = mode.kind === "map-simulation" || mode.kind === "hyp-replay" || (mode.kind === "replay" && mode.simulated);
  const details: string[] = simulated ? [texts.simulationHelp] : [];
  if (mode.kind === "replay") {
    if (input.replayNote) details.push(input.replayNote);
    if (input.replayStorageIssue) details.push(input.replayStorageIssue);
    return details;
  }
  if (mode.kind === "wenchuan") return [...details, ...texts.wenchuanLines];
  if (mode.kind === "hyp-replay") return [...details, texts.hypReplayNote];
  details.push(...input.hubLines);
  if (input.mapSourceError) details.push(input.mapSourceError);
  details.push(...input.stationLines);
  if (input.previewEewTrouble) details.push(texts.eewTrouble);
  if (input.previewCatalogueTrouble) details.push(texts.catalogueTrouble);
  if (!input.mapReady) details.push(texts.initializing);
  if (input.mapError) details.push(input.mapError);
  if (input.ownStationIssue) details.push(texts.ownStationIssue);
  return details;
}

// ---- Head-up display --------------------------------------------------------

interface ValuedStation {
  network: string;
  value: number | null;
}

// The largest current value over the stations of the enabled networks (S-net
// never counts), and the own station's reading when it is online.
export function largestStationValue(stations: Iterable<ValuedStation>, networks: ReadonlySet<string>, ownReading: number | null): number | null {
  let largest = ownReading !== null && Number.isFinite(ownReading) ? ownReading : null;
  for (const station of stations) {
    if (station.network === "S_net" || !networks.has(station.network)) continue;
    const value = station.value;
    if (value !== null && Number.isFinite(value) && (largest === null || value > largest)) largest = value;
  }
  return largest;
}
