// Where the Chinese station list, the fill points and the hotspot table come
// from. This build carries none of them (their sources are not public), so the
// list and the fill points fail to load and the layer stays off the map; a
// build that has the files answers them here in the forms the model reads.

export const CHINA_STATIONS_UNAVAILABLE = "China station list is not part of this build";
export const CHINA_FILL_POINTS_UNAVAILABLE = "China fill points are not part of this build";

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
