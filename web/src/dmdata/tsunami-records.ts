// The two records the tsunami views work with: the bulletin of a warning
// telegram and the detail record of an observation telegram.

export type TsunamiGrade = "MajorWarning" | "Warning" | "Watch" | "Forecast";

export interface TsunamiArea {
  name: string;
  code: string;
  grade: TsunamiGrade;
  height: string;
  heightMeters: number | null;
  arrivalTime: string | null;
  condition: string;
  immediate: boolean;
}

export interface TsunamiBulletin {
  id: string;
  source: "dmdata";
  publishedAt: string | null;
  issuedAt: string;
  receivedAt: string;
  validUntil: string | null;
  eventIds: string[];
  noTsunami: boolean;
  cancelled: boolean;
  withdrawn: boolean;
  areas: TsunamiArea[];
}

export interface WaveReading {
  time: string | null;
  height: string;
  meters: number | null;
  condition: string;
  status: string;
  initial: string;
  rising: boolean;
  over: boolean;
  revise: string;
}

export interface TsunamiStationRecord {
  code: string;
  name: string;
  area: string;
  offshore: boolean;
  sensor: string;
}

export interface TsunamiDetails {
  id: string;
  type: string;
  publishedAt: string | null;
  issuedAt: string;
  eventIds: string[];
  withdrawn: boolean;
  forecasts: Array<TsunamiStationRecord & { forecast: { first: WaveReading | null; highTide: string | null; issuedAt: string } }>;
  arrivals: Array<{ name: string; first: WaveReading | null }>;
  observations: Array<
    TsunamiStationRecord & { observation: { first: WaveReading | null; maximum: WaveReading | null; issuedAt: string } }
  >;
  estimates: Array<{ code: string; name: string; first: WaveReading | null; maximum: WaveReading | null }>;
}
