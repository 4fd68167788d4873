// What an announcer has already said: which warning revisions, which catalogue
// texts and which reaction levels. One per announcer; the DMDATA read-outs and
// the live JMA warnings of the earthquake page share one.

import { isAlertRecord, isCancelRecord } from "../eew-rules";
import { cleanText, intensityRank } from "./speech-place";
import { catalogueSpeechKey, longPeriodClass, REACTION_LEVELS, type ReactionLevel, type SpeechCatalogueReport, type SpeechWarning } from "./speech-messages";

const MAX_REMEMBERED_WARNINGS = 256;
const MAX_REMEMBERED_REACTIONS = 256;
const MAX_REMEMBERED_CATALOGUE_TEXTS = 2_000;
const CATALOGUE_RECENT_MS = 600_000;

interface WarningEntry {
  revision: number;
  terminal: boolean;
  announced: SpeechWarning | null;
}

// Sets a key as the newest; drops the oldest beyond `limit`.
function remember<Value>(map: Map<string, Value>, key: string, value: Value, limit: number): void {
  map.delete(key);
  map.set(key, value);
  while (map.size > limit) map.delete(map.keys().next().value as string);
}

const sortedAreas = (record: SpeechWarning) => [...new Set((record.officialWarningAreas ?? []).map(cleanText))].sort().join("、");

function longPeriodText(record: SpeechWarning): string {
  const range = longPeriodClass(record.jmaLongPeriodIntensity);
  return range ? `${range.value}${range.openEnded ? "+" : ""}` : "";
}

// Whether a revision brings something worth saying after `previous`.
function worthSayingAgain(previous: SpeechWarning, next: SpeechWarning): boolean {
  const before = intensityRank(previous.maximumIntensity, previous.intensityScale);
  const after = intensityRank(next.maximumIntensity, next.intensityScale);
  if (before !== after && (after === null || before === null || after > before || before - after > 1)) return true;
  if (isAlertRecord(next) && !isAlertRecord(previous)) return true;
  return (
    previous.intensityScale !== next.intensityScale ||
    previous.calculationMethod !== next.calculationMethod ||
    longPeriodText(previous) !== longPeriodText(next) ||
    sortedAreas(previous) !== sortedAreas(next)
  );
}

interface CatalogueBatch {
  // The reports of the catalogue, the groups flattened.
  reports: readonly SpeechCatalogueReport[];
  // Spoken text of a report (the message's Japanese text in this build).
  textOf: (report: SpeechCatalogueReport) => string;
  now: number;
}

export class SpeechDedupe {
  private readonly warnings = new Map<string, WarningEntry>();
  private readonly catalogueTexts = new Map<string, string>();
  private readonly seenSources = new Set<string>();
  private readonly reactions = new Map<string, number>();

  reset(): void {
    this.warnings.clear();
    this.catalogueTexts.clear();
    this.seenSources.clear();
    this.reactions.clear();
  }

  // Whether a warning revision is to be said under `key`; remembers it either way.
  shouldAnnounceWarning(key: string, record: SpeechWarning, testSpeech = false): boolean {
    if (record.isTest && !testSpeech) return false;
    const stored = this.warnings.get(key);
    if (stored && (stored.revision > record.revision || stored.terminal)) return false;
    const cancel = isCancelRecord(record);
    let announce = !stored?.announced || cancel || worthSayingAgain(stored.announced, record);
    // A cancel is said only for an event that was heard.
    if (cancel && !stored?.announced) announce = false;
    remember(
      this.warnings,
      key,
      { revision: record.revision, terminal: cancel, announced: announce ? record : (stored?.announced ?? null) },
      MAX_REMEMBERED_WARNINGS,
    );
    return announce;
  }

  // Marks a warning as already said (the state after a reset of the announcer).
  markWarningSaid(key: string, record: SpeechWarning): void {
    remember(this.warnings, key, { revision: record.revision, terminal: isCancelRecord(record), announced: record }, MAX_REMEMBERED_WARNINGS);
  }

  // The reports of a batch that are to be said. A source's first batch is only remembered.
  catalogueToSay(batch: CatalogueBatch): SpeechCatalogueReport[] {
    const knownBefore = new Set(this.seenSources);
    const toSay: SpeechCatalogueReport[] = [];
    const current = new Set<string>();
    for (const report of batch.reports) {
      const key = catalogueSpeechKey(report);
      const text = batch.textOf(report);
      current.add(key);
      this.seenSources.add(report.source);
      const changed = this.catalogueTexts.get(key) !== text;
      this.catalogueTexts.set(key, text);
      const occurredAt = Date.parse(report.occurredAt);
      const recent = Number.isFinite(occurredAt) && batch.now - occurredAt <= CATALOGUE_RECENT_MS && occurredAt <= batch.now + CATALOGUE_RECENT_MS;
      if (knownBefore.has(report.source) && changed && recent) toSay.push(report);
    }
    if (this.catalogueTexts.size > MAX_REMEMBERED_CATALOGUE_TEXTS) {
      for (const key of [...this.catalogueTexts.keys()]) if (!current.has(key)) this.catalogueTexts.delete(key);
    }
    return toSay;
  }

  // Whether a reaction level of a cluster is new (each level once, rising only).
  shouldAnnounceReaction(key: string, level: ReactionLevel): boolean {
    const rank = REACTION_LEVELS.indexOf(level);
    const spoken = this.reactions.get(key);
    if (spoken !== undefined && spoken >= rank) return false;
    remember(this.reactions, key, rank, MAX_REMEMBERED_REACTIONS);
    return true;
  }
}
