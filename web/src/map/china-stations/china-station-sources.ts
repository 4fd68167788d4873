// Where the Chinese station list, the fill points and the hotspot table come
// from. This build carries none of them (their sources are not public), so the
// list and the fill points fail to load and the layer stays off the map; a
// build that has the files answers them here in the forms the model reads.

const CHINA_STATIONS_UNAVAILABLE = "China station list is not part of this build";
const CHINA_FILL_POINTS_UNAVAILABLE = "China fill points are not part of this build";

export interface ChinaStationSources {
  stations(): Promise<unknown>;
  fillPoints(): Promise<unknown>;
  hotspots(): Promise<unknown>;
}

export const builtInChinaStationSources: ChinaStationSources = {
  stations: () => Promise.reject(new Error(CHINA_STATIONS_UNAVAILABLE)),
  fillPoints: () => Promise.reject(new Error(CHINA_FILL_POINTS_UNAVAILABLE)),
  hotspots: () => Promise.resolve([]),
};

// What the settings card tells about the files: how many points each holds,
// and the source workbook's station codes and record dates.
export interface ChinaStationStatistics {
  stations: number;
  fillPoints: number;
  stationCodes: number;
  multiCoordinateCodes: number;
  firstRecordDate: string;
  lastRecordDate: string;
}

const CHINA_STATISTICS_UNAVAILABLE = "China station statistics are not part of this build";
const MAX_COUNT = 1_000_000;
const DATE = /^\d{4}-\d{2}-\d{2}$/;

const count = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0 && (value as number) <= MAX_COUNT;

// The statistics record as a build ships it; anything else is refused.
export function readChinaStationStatistics(raw: unknown): ChinaStationStatistics {
  const record = (typeof raw === "object" && raw !== null && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
  const { stations, fillPoints, stationCodes, multiCoordinateCodes, firstRecordDate, lastRecordDate } = record;
  if (!count(stations) || !count(fillPoints) || !count(stationCodes) || !count(multiCoordinateCodes)) throw new Error("China station statistics are malformed");
  if (typeof firstRecordDate !== "string" || typeof lastRecordDate !== "string" || !DATE.test(firstRecordDate) || !DATE.test(lastRecordDate)) {
    throw new Error("China station statistics are malformed");
  }
  return { stations, fillPoints, stationCodes, multiCoordinateCodes, firstRecordDate, lastRecordDate };
}

export const builtInChinaStationStatistics = (): Promise<unknown> => Promise.reject(new Error(CHINA_STATISTICS_UNAVAILABLE));
