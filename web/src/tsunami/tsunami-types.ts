// The records of the tsunami bulletin monitor. A DMDATA bulletin or detail
// record (dmdata/tsunami-telegrams.ts) is one of these as it is.

import type { TsunamiDetails as DmdataTsunamiDetails, WaveReading } from "@/dmdata/tsunami-telegrams";
import { TSUNAMI_GRADES, type TsunamiGrade } from "@/stores/attention";

export type { TsunamiGrade } from "@/stores/attention";
export type { WaveReading } from "@/dmdata/tsunami-telegrams";

export type BulletinSource = "wolfx" | "jma" | "dmdata" | "p2p";

export interface MonitorArea {
  name: string;
  code: string;
  grade: TsunamiGrade;
  height: string | null;
  heightMeters: number | null;
  arrivalTime: string | null;
  condition: string | null;
  immediate: boolean;
}

export interface MonitorBulletin {
  id: string;
  source: BulletinSource;
  issuedAt: string;
  receivedAt: string;
  publishedAt: string | null;
  validUntil: string | null;
  eventIds: string[];
  cancelled: boolean;
  noTsunami: boolean;
  withdrawn: boolean;
  areas: MonitorArea[];
}

export type MonitorDetails = DmdataTsunamiDetails;

export type ChangeKind = "added" | "upgraded" | "downgraded" | "updated" | "cleared";

export interface AreaChange {
  name: string;
  kind: ChangeKind;
  previousGrade: TsunamiGrade | null;
  area: MonitorArea | null;
}

export interface MonitorNotification {
  bulletin: MonitorBulletin;
  changes: AreaChange[];
  receivedAt: string;
}

export interface MonitorState {
  bulletin: MonitorBulletin | null;
  history: MonitorBulletin[];
  changes: AreaChange[];
  notification: MonitorNotification | null;
  connected: boolean;
  loading: boolean;
  historyOk: boolean;
  error: string | null;
  checkedAt: string | null;
  lastFrameAt: string | null;
  details: MonitorDetails[];
  relayUnconfirmed: boolean;
}

export function gradeRank(grade: TsunamiGrade): number {
  return TSUNAMI_GRADES[grade]?.rank ?? -1;
}

export function gradeColour(grade: TsunamiGrade): string {
  return TSUNAMI_GRADES[grade]?.colour ?? TSUNAMI_GRADES.Unknown.colour;
}

export function emptyWave(): WaveReading {
  return { time: null, height: "", meters: null, condition: "", status: "", initial: "", rising: false, over: false, revise: "" };
}

// An ISO time of a date text, or null.
export function isoOrNull(value: unknown): string | null {
  if (typeof value !== "string" || value === "") return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null;
}

// An area name for matching: NFKC, without white space.
export function normalisedAreaName(name: string): string {
  return name.normalize("NFKC").replace(/\s+/g, "");
}
