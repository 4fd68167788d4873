// The earthquake page's announcer: speaks the current warnings (the page's
// official or replayed warning and the self-sensing reports) and new catalogue
// reports while the page is shown, speech is on and sound is on.
//
// Whenever what it may say changes (speech or sound switched, replay,
// simulation, pause, muting, the enabled catalogue sources, the replay
// position) it stops all speech, forgets what it said and takes what is
// current as already said, so nothing stale is read after the change.

import { eewSourceGroup } from "../eew-rules";
import { catalogueSpeechMessage, warningSpeechKey, warningSpeechMessage, type SpeechCatalogueReport, type SpeechWarning } from "./speech-messages";
import { SpeechDedupe } from "./speech-dedupe";
import type { SpeechMessage } from "./speech-types";

const WARNING_RECENT_MS = 120_000;

// Shared by the live JMA warnings of the earthquake page and the DMDATA read-outs, so one event is read once.
export const jmaSpeechDedupe = new SpeechDedupe();

export interface AnnouncerConditions {
  speechOn: boolean;
  replay: boolean;
  simulation: boolean;
  paused: boolean;
  muted: boolean;
  // The enabled catalogue sources, in any stable form.
  catalogueSources: string;
  replayPosition: number | null;
  // The data mode is live (else warnings are said as tests).
  live: boolean;
  dmdataEarthquakeConnected: boolean;
  minimumMagnitude: number;
}

interface SpeechOutput {
  speak(message: SpeechMessage, immediate?: boolean): void;
  cancelSpeech(key: string, options?: { preserveTerminal?: boolean }): void;
  stopSpeech(): void;
}

export function createSpeechAnnouncer(output: SpeechOutput, now: () => number = Date.now) {
  const own = new SpeechDedupe();
  let conditions: AnnouncerConditions | null = null;
  let warnings: readonly SpeechWarning[] = [];
  let catalogue: readonly SpeechCatalogueReport[] = [];

  const isJmaLive = (record: SpeechWarning) => eewSourceGroup(record) === "jma-eew" && !record.isTest;
  const dedupeFor = (record: SpeechWarning) => (isJmaLive(record) && conditions?.live ? jmaSpeechDedupe : own);
  const testOf = (record: SpeechWarning) => record.isTest || !conditions?.live;
  const keyOf = (record: SpeechWarning) => warningSpeechKey(record, testOf(record));

  const resetKey = (given: AnnouncerConditions) =>
    JSON.stringify([given.speechOn, given.replay, given.simulation, given.paused, given.muted, given.catalogueSources, given.replayPosition]);

  function markCurrentAsSaid(): void {
    for (const record of warnings) if (!testOf(record)) dedupeFor(record).markWarningSaid(keyOf(record), record);
    own.catalogueToSay({ reports: catalogue, textOf: (report) => catalogueSpeechMessage(report).japaneseText, now: now() });
  }

  // A replay's own warnings and the self-sensing reports speak during a replay;
  // the page hands over no live warning then, and the catalogue stays silent.
  const quiet = () => !conditions || !conditions.speechOn || conditions.paused || conditions.muted;

  // Only the live official warning is judged against the wall clock: a
  // replayed warning carries its original issue time, and a self-sensing
  // report is current for as long as the page hands it over.
  const judgedByAge = (record: SpeechWarning) => !conditions!.replay && !record.localEstimate;

  function sayWarning(record: SpeechWarning): void {
    if (quiet()) return;
    // DMDATA's own telegrams are read by the DMDATA read-outs.
    if (record.source?.id === "dmdata-eew" && conditions!.live) return;
    const key = keyOf(record);
    if (record.messageType === "expire") {
      output.cancelSpeech(key, { preserveTerminal: true });
      dedupeFor(record).shouldAnnounceWarning(key, record, true);
      return;
    }
    const issuedAt = Date.parse(record.issuedAt);
    if (judgedByAge(record) && (!Number.isFinite(issuedAt) || now() - issuedAt > WARNING_RECENT_MS)) return;
    const test = testOf(record);
    const spoken = { ...record, isTest: test };
    if (!dedupeFor(record).shouldAnnounceWarning(key, spoken, test)) return;
    const message = warningSpeechMessage(spoken, test);
    if (message) output.speak(message);
  }

  function sayCatalogue(reports: readonly SpeechCatalogueReport[]): void {
    const c = conditions;
    const usable = reports.filter((report) => {
      if (c?.dmdataEarthquakeConnected && report.source === "jma") return false;
      return report.magnitude === null || report.magnitude >= (c?.minimumMagnitude ?? -99.9);
    });
    const textOf = (report: SpeechCatalogueReport) => catalogueSpeechMessage(report).japaneseText;
    const toSay = own.catalogueToSay({ reports: usable, textOf, now: now() });
    if (quiet() || c?.replay || c?.simulation) return;
    for (const report of toSay) output.speak(catalogueSpeechMessage(report));
  }

  return {
    // New conditions; a change of what may be said resets the announcer.
    setConditions(next: AnnouncerConditions): void {
      const changed = conditions === null || resetKey(conditions) !== resetKey(next);
      conditions = next;
      if (!changed) return;
      output.stopSpeech();
      own.reset();
      markCurrentAsSaid();
    },
    // The warnings current now, each said when new or worth saying again.
    warningsChanged(records: readonly SpeechWarning[]): void {
      warnings = records;
      for (const record of records) sayWarning(record);
    },
    catalogueChanged(reports: readonly SpeechCatalogueReport[]): void {
      catalogue = reports;
      sayCatalogue(reports);
    },
    // Leaving the page.
    stop(): void {
      output.stopSpeech();
      conditions = null;
    },
  };
}

export type SpeechAnnouncer = ReturnType<typeof createSpeechAnnouncer>;
