// The desktop self-test's way into live self-sensing: the program, started in
// its self-sensing self-test mode, dispatches a "quorvel:self-test-self-sensing"
// window event once the main page shows its shell; the page answers as soon
// as the engine's live station table holds the user's own station as fresh.
// A "quorvel:self-test-self-sensing-report" event is answered once the page's
// live reports hold a located report numbered at least `atLeast`; with `now`
// it is answered at once with what the engine holds (for a failure's account).
import { watch } from "vue";
import type { reportCardModel } from "../../self-sensing/reports/presentation";
import type { SelfSensingReports } from "../../self-sensing/reports/self-sensing-reports";
import { eventLocation } from "../../self-sensing/reports/location";
import { hypState } from "../../self-sensing/state";

interface SelfSensingSelfTestCall {
  respond(result: unknown): void;
}

interface SelfSensingReportCall extends SelfSensingSelfTestCall {
  atLeast: number;
  now?: boolean;
}

function ownStationEntry() {
  return hypState.liveStations.value.find((entry) => entry.station.physicalId.startsWith("own:") && entry.status === "fresh") ?? null;
}

export function answerSelfSensingSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-self-sensing", (event) => {
    const call = (event as CustomEvent<SelfSensingSelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    const askedAt = performance.now();
    const answer = () => {
      const entry = ownStationEntry();
      if (!entry) return false;
      call.respond({
        physicalId: entry.station.physicalId,
        id: entry.station.id,
        source: entry.station.source,
        status: entry.status,
        intensity: entry.intensity,
        running: hypState.diagnostics.running,
        globalStatus: hypState.diagnostics.globalStatus,
        waitedMs: Math.round(performance.now() - askedAt),
      });
      return true;
    };
    if (answer()) return;
    const stop = watch(hypState.liveStations, () => {
      if (answer()) stop();
    });
  });
}

// The newest located live report numbered at least `atLeast`, as the page's
// reports hold it, with the places of every located live report so far (an
// estimate moves as stations join, so the one read first may be named apart).
function liveReport(reports: SelfSensingReports, atLeast: number, cardOf: typeof reportCardModel) {
  const located = reports
    .reports("live")
    .filter((report) => eventLocation(report.event) !== null)
    .sort((a, b) => b.reportNumber - a.reportNumber);
  const found = located.find((report) => report.reportNumber >= atLeast);
  if (!found) return null;
  const location = eventLocation(found.event)!;
  const place = reports.placeOf(found);
  const card = cardOf(found, place, null);
  return {
    eventId: found.event.id,
    number: found.reportNumber,
    status: found.event.status,
    place,
    places: [...new Set(located.map((report) => reports.placeOf(report)))],
    magnitude: card.magnitude,
    intensity: card.estimatedIntensity ?? null,
    latitude: location.latitude,
    longitude: location.longitude,
  };
}

export function answerSelfSensingReportSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-self-sensing-report", (event) => {
    const call = (event as CustomEvent<SelfSensingReportCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    const atLeast = Number.isFinite(call.atLeast) ? call.atLeast : 1;
    void Promise.all([import("./self-sensing-reports"), import("../../self-sensing/reports/presentation")]).then(([{ pageSelfSensingReports }, { reportCardModel }]) => {
      const reports = pageSelfSensingReports();
      if (call.now) {
        const stations = hypState.liveStations.value;
        call.respond({
          ...hypState.diagnostics,
          stations: stations.length,
          fresh: stations.filter((entry) => entry.status === "fresh").length,
          strongest: [...stations]
            .sort((a, b) => (b.intensity ?? -9) - (a.intensity ?? -9))
            .slice(0, 3)
            .map((entry) => ({ id: entry.station.id, intensity: entry.intensity, pgaGal: entry.pgaGal, observedAt: entry.observedAt, measurement: entry.measurement })),
          events: hypState.liveEvents.value.map((item) => ({ status: item.status, stations: item.stationCount, located: eventLocation(item) !== null, reasons: item.reasons })),
          reports: reports.reports("live").map((report) => ({ number: report.reportNumber, status: report.event.status, located: eventLocation(report.event) !== null })),
        });
        return;
      }
      const answer = () => {
        const found = liveReport(reports, atLeast, reportCardModel);
        if (found) call.respond(found);
        return found !== null;
      };
      if (answer()) return;
      const stop = reports.onChange(() => {
        if (answer()) stop();
      });
    });
  });
}
