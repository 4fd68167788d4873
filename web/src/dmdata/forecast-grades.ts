// The JMA area forecast grades of the current early warnings, from the
// VXSE43/44/45 telegrams: per event the latest serial, per telegram type the
// newest product. The map's regional fill and the local estimate read them
// through `dmdataForecastGrades` in the store.

import type { DmdataReportRecord } from "./dmdata-types";

const GRADE_TYPES = ["VXSE43", "VXSE44", "VXSE45"] as const;
type GradeType = (typeof GRADE_TYPES)[number];
const MAX_EVENTS = 64;

interface GradeProduct {
  issuedMs: number;
  correction: boolean;
  arrivalMs: number;
  grades: Map<string, string>;
  openMaximum: boolean;
}

interface GradeEntry {
  serial: number;
  cancelled: boolean;
  products: Partial<Record<GradeType, GradeProduct>>;
}

export interface ForecastGrades {
  eventId: string;
  revision: number;
  // JMA area code → JMA class.
  grades: Record<string, string>;
  openMaximum: boolean;
}

function isGradeType(type: string): type is GradeType {
  return (GRADE_TYPES as readonly string[]).includes(type);
}

function serialOf(text: string | null): number | null {
  if (!text || !/^\d+$/.test(text)) return null;
  const serial = Number(text);
  return Number.isSafeInteger(serial) && serial > 0 ? serial : null;
}

// Newer by issue time, then the correction flag, then arrival.
function isNewer(next: GradeProduct, stored: GradeProduct | undefined): boolean {
  if (!stored) return true;
  if (next.issuedMs !== stored.issuedMs) return next.issuedMs > stored.issuedMs;
  if (next.correction !== stored.correction) return next.correction;
  return next.arrivalMs > stored.arrivalMs;
}

function productOf(report: DmdataReportRecord, issuedMs: number): GradeProduct {
  const summary = report.intensitySummary;
  const grades = new Map<string, string>();
  for (const area of summary?.mode === "forecast" ? summary.areas : []) {
    if (/^\d{3}$/.test(area.code) && area.forecastGrade) grades.set(area.code, area.forecastGrade);
  }
  const arrival = Date.parse(report.delivery.receivedAt);
  return {
    issuedMs,
    correction: report.correction,
    arrivalMs: Number.isFinite(arrival) ? arrival : 0,
    grades,
    openMaximum: summary !== undefined && summary.maximum !== "未知" && summary.openMaximum,
  };
}

export class ForecastGradeStore {
  private readonly entries = new Map<string, GradeEntry>();

  reset(): void {
    this.entries.clear();
  }

  // False when the telegram is refused.
  ingest(report: DmdataReportRecord): boolean {
    if (!isGradeType(report.type)) return false;
    if (report.test || report.error !== null || report.delivery.historical) return false;
    const issuedMs = report.issuedAt ? Date.parse(report.issuedAt) : Number.NaN;
    if (!report.eventId || !Number.isFinite(issuedMs)) return false;
    const serial = serialOf(report.serial);
    if (serial === null) return false;
    let entry = this.entries.get(report.eventId);
    if (entry && (entry.cancelled || serial < entry.serial)) return false;
    if (!entry || serial > entry.serial) {
      this.entries.delete(report.eventId);
      entry = { serial, cancelled: false, products: {} };
      this.entries.set(report.eventId, entry);
      while (this.entries.size > MAX_EVENTS) this.entries.delete(this.entries.keys().next().value!);
    }
    if (report.cancelled) {
      entry.products = {};
      entry.cancelled = true;
      return true;
    }
    const product = productOf(report, issuedMs);
    if (!isNewer(product, entry.products[report.type])) return false;
    entry.products[report.type] = product;
    return true;
  }

  // The merged grades of an event's revision; null when it has none.
  gradesOf(eventId: string, revision: number): ForecastGrades | null {
    const entry = this.entries.get(eventId);
    if (!entry || entry.cancelled || entry.serial !== revision) return null;
    const grades: Record<string, string> = {};
    let openMaximum = false;
    for (const type of GRADE_TYPES) {
      const product = entry.products[type];
      if (!product) continue;
      for (const [code, grade] of product.grades) grades[code] = grade;
      openMaximum ||= product.openMaximum;
    }
    if (Object.keys(grades).length === 0 && !openMaximum) return null;
    return { eventId, revision, grades, openMaximum };
  }
}
