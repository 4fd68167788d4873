// The self-sensing reports: one book per mode, the announcements of new
// reports (cue, notification, attention mark, bringing the window forward),
// the merge with the cloud's self-detected events, and the view the map and
// its cards read.
//
// Everything outside comes in through `ReportDeps`, so the rules run under
// fake timers with recorded cues and notices. Not re-entrant: callers publish
// one frame at a time (the page's single thread does).
import type { ArrivalCardInput } from "@/map/eew-layers/arrival-card";
import type { AutomaticReport, AutomaticReportModel, AutomaticReportQuery, AutomaticReportView } from "@/map/eew-layers/automatic-eew-layer";
import type { EewNoticeFields } from "@/eew/eew-alerts";
import { translateText } from "@/i18n/text-tables";
import type { GeoPoint } from "@/seismic/estimate/geodesy";
import type { AngleTravelTimeGrid, DirectPsGrid } from "@/seismic/estimate/travel-time-tables";
import type { DisplayScale } from "@/seismic/intensity-scales";
import type { HypEvent, HypMode } from "@/seismic/hypocentre/records";
import { mergeWithCloud, NO_MERGE, type CloudLikeReport, type MergeOutcome } from "./cloud-merge";
import { eventLocation } from "./location";
import { reportArrival, reportEpicenter, reportLabel, reportStackCard, reportWaveEvent, stationIntensities } from "./presentation";
import { ReportBook } from "./report-book";
import { CUE_PRIORITY, SOUNDING_CUES, type HypReport, type ReportCue } from "./report-types";
import { isReportVisible } from "./visibility";

interface ReportDeps {
  playCue(cue: ReportCue): void;
  notify(body: string, notice: EewNoticeFields): unknown;
  raiseAttention(label: string): void;
  reveal(): unknown;
  // An earthquake replay plays on the earthquake page: live reports stay silent.
  earthquakeReplayRunning(): boolean;
  // The cloud's self-detected reports on the map, official supersession marked.
  cloudReports(): readonly CloudLikeReport[];
  coefficients(): Float64Array | null;
  directPs(): DirectPsGrid | null;
  iasp91?(): AngleTravelTimeGrid | null;
  // A place name for an automatic estimate's epicentre, when one is known.
  placeName?(latitude: number, longitude: number): string | null;
  userLocation?(): GeoPoint | null;
  intensityScale?(): DisplayScale;
}

export interface PublishOptions {
  forceAllCues?: boolean;
  audioAllowed?: boolean;
}

function sameList(a: readonly HypReport[], b: readonly HypReport[]): boolean {
  return a.length === b.length && a.every((report, index) => report === b[index]);
}

function formatMagnitude(magnitude: number): string {
  return Number.isInteger(magnitude) ? magnitude.toFixed(1) : String(magnitude);
}

function noticeStatus(cue: ReportCue): EewNoticeFields["status"] {
  if (cue === "eew-cancel") return "cancel";
  return cue === "eew-final" ? "final" : "update";
}

function isOpenLocated(event: HypEvent): boolean {
  return event.status !== "finalized" && event.status !== "retracted" && eventLocation(event) !== null;
}

// The notification body: label and report number, then epicentre and magnitude.
function reportNoticeBody(report: HypReport, placeName: string | null): string {
  const event = report.event;
  const head =
    report.cue === "eew-cancel" || event.status === "retracted"
      ? translateText("selfSensingReports.notice.retracted")
      : event.status === "finalized"
        ? translateText("selfSensingReports.notice.final")
        : translateText("selfSensingReports.notice.report", { number: report.reportNumber });
  const magnitude =
    event.magnitude !== null
      ? formatMagnitude(event.magnitude)
      : eventLocation(event)?.empirical
        ? translateText("selfSensingReports.notice.magnitudeUnknown")
        : translateText("selfSensingReports.notice.magnitudePending");
  return `${translateText("selfSensingReports.notice.label")} · ${head}\n${reportEpicenter(report, placeName)} · ${translateText("selfSensingReports.notice.magnitude")}${magnitude}`;
}

export class SelfSensingReports implements AutomaticReportModel {
  private readonly books: Record<HypMode, ReportBook>;
  private readonly lists: Record<HypMode, HypReport[]> = { live: [], replay: [] };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: ReportDeps) {
    this.books = { live: new ReportBook(() => deps.coefficients()), replay: new ReportBook(() => deps.coefficients()) };
  }

  // Ingests a frame of the mode's engine events at now and announces what is new.
  // Answers the reports announced.
  publish(mode: HypMode, events: readonly HypEvent[], now: number, options: PublishOptions = {}): HypReport[] {
    const audioAllowed = options.audioAllowed ?? true;
    const book = this.books[mode];
    let announced = book.ingest(events, now);
    const list = book.list();
    if (!sameList(list, this.lists[mode])) {
      this.lists[mode] = list;
      this.changed();
    }
    if (announced.length === 0) return [];
    if (mode === "live" && this.deps.earthquakeReplayRunning()) return [];
    if (mode === "replay" && !audioAllowed) return [];
    if (mode === "live") {
      const merge = this.merge(now);
      announced = announced.filter((report) => !merge.hiddenLocal.has(report.event.id) && !(report.reportNumber === 1 && merge.cloudTwins.has(report.event.id)));
      if (announced.length === 0) return [];
    }
    const liveKind = announced.filter((report) => report.event.mode === "live");
    if (liveKind.some((report) => isOpenLocated(report.event))) this.fire(() => this.deps.raiseAttention(translateText("selfSensingReports.attention")));
    this.playCue(announced, options.forceAllCues === true, audioAllowed);
    if (mode === "live") for (const report of announced) this.notify(report);
    if (liveKind.length > 0) this.fire(() => this.deps.reveal());
    return announced;
  }

  reset(mode: HypMode): void {
    this.books[mode].reset();
    if (this.lists[mode].length > 0) {
      this.lists[mode] = [];
      this.changed();
    }
  }

  reports(mode: HypMode): readonly HypReport[] {
    return this.lists[mode];
  }

  // The live reports the map shows at t: local ones not hidden by the merge,
  // then the cloud ones not hidden by it. Cloud reports superseded by an
  // official warning are left out.
  // With the local engine off only the cloud reports remain.
  shownLive(t: number, localEnabled = true): HypReport[] {
    const merge = localEnabled ? this.merge(t) : NO_MERGE;
    const local = localEnabled ? this.lists.live.filter((report) => isReportVisible(report, t) && !merge.hiddenLocal.has(report.event.id)) : [];
    return [...local, ...this.cloudShown(merge)];
  }

  // The live reports speech follows at t: every local report the merge keeps,
  // a retracted one included so that its retraction is read, then the cloud ones.
  spokenLive(t: number, localEnabled = true): HypReport[] {
    const merge = localEnabled ? this.merge(t) : NO_MERGE;
    const local = localEnabled ? this.lists.live.filter((report) => !merge.hiddenLocal.has(report.event.id)) : [];
    return [...local, ...this.cloudShown(merge)];
  }

  private cloudShown(merge: MergeOutcome): HypReport[] {
    return this.deps
      .cloudReports()
      .filter((report) => !merge.hiddenCloud.has(report.event.id) && !report.event.supersededBy)
      .map((report): HypReport => ({ event: report.event, reportNumber: report.reportNumber, reportedAt: report.reportedAt, cue: "eew-update" }));
  }

  // Whether a local event stands for this cloud report now.
  hidesCloudEvent(cloudEventId: string, now: number): boolean {
    return this.merge(now).hiddenCloud.has(cloudEventId);
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The map's view at the presentation time.
  view(query: AutomaticReportQuery): AutomaticReportView {
    const t = query.presentationTime;
    const replay = query.replay;
    const shown = replay ? this.lists.replay.filter((report) => isReportVisible(report, t)) : this.shownLive(t, query.enabled);
    const coefficients = this.deps.coefficients();
    const place = (report: HypReport) => this.placeOf(report);
    const reports: AutomaticReport[] = shown.map((report) => ({
      event: reportWaveEvent(report, place(report), replay),
      label: reportLabel(report, replay, coefficients),
      stationIntensities: stationIntensities(report),
    }));
    const cards = shown.map((report) => reportStackCard(report, place(report), coefficients, replay));
    const target = this.deps.userLocation?.() ?? null;
    let arrival: ArrivalCardInput | null = null;
    const tables = { coefficients, iasp91: this.deps.iasp91?.() ?? null };
    for (const report of [...shown].sort((a, b) => b.reportedAt - a.reportedAt)) {
      if (report.event.status === "retracted") continue;
      arrival = reportArrival(report, target, this.deps.intensityScale?.() ?? "jma", tables, place(report));
      if (arrival) break;
    }
    return { reports, cards, arrival };
  }

  // The place name of a report's coordinates, or null.
  placeOf(report: HypReport): string | null {
    const location = eventLocation(report.event);
    if (!location || !this.deps.placeName) return null;
    try {
      return this.deps.placeName(location.latitude, location.longitude);
    } catch {
      return null;
    }
  }

  private merge(now: number): MergeOutcome {
    const cloud = this.deps.cloudReports();
    if (cloud.length === 0) return NO_MERGE;
    return mergeWithCloud(this.lists.live, cloud, now, this.deps.directPs());
  }

  private playCue(announced: readonly HypReport[], forceAll: boolean, audioAllowed: boolean): void {
    if (!audioAllowed) return;
    const considered = new Set(announced.map((report) => report.cue).filter((cue) => forceAll || SOUNDING_CUES.has(cue)));
    const cue = CUE_PRIORITY.find((candidate) => considered.has(candidate));
    if (cue) this.fire(() => this.deps.playCue(cue));
  }

  private notify(report: HypReport): void {
    const expiresAt = report.event.publishedLocation?.expiresAt;
    this.fire(() =>
      this.deps.notify(reportNoticeBody(report, this.placeOf(report)), {
        source: "hyp",
        eventId: report.event.id,
        revision: report.reportNumber,
        issuedAt: report.reportedAt,
        status: noticeStatus(report.cue),
        isTest: false,
        expiresAt: typeof expiresAt === "number" ? expiresAt : null,
      }),
    );
  }

  // A courtesy call whose failure changes nothing here.
  private fire(call: () => unknown): void {
    try {
      const result = call();
      if (result instanceof Promise) result.catch(() => undefined);
    } catch {
      // The reports stand without it.
    }
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
