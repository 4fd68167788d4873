// One wrapper per back-end command the pages call. Each wrapper decides, in
// this order:
//   1. relay: in the settings or developer window, an operation the main window
//      owns goes to the main window over the window relay;
//   2. desktop: with the shell present, the command is called and its answer or
//      error text passed through unchanged;
//   3. Web Preview: otherwise the browser's own equivalent runs, or the
//      wrapper's fixed answer or refusal.
// Pages call these, never `callCommand` for a command listed here.
//
// Commands no page calls (get_station_waveform_blocks, ingest_station_reactions,
// reset_station_reactions, get_map_feed_diagnostics, request_main_window_close)
// have no wrapper.

import { TextError } from "@/i18n/text-error";
import { FETCH_JSON_TIMEOUT_MS, callCommand, commandErrorText, isDesktopApp, openExternalUrl } from "./bridge";
import type { ChannelRef } from "./commands";
import { readTextWithin } from "./bounded-text";
import { noteLocalStorageWrite, readLocalStorageSettled } from "./storage-handoff";
import type {
  AppAudioEvent,
  AppLocale,
  AppMemoryUsage,
  BackgroundModeStatus,
  ChatCompletionBody,
  CloudTtsEvent,
  CloudTtsRequest,
  DesktopWallpaper,
  DiscoveredStation,
  DmdataAction,
  EewNotice,
  EqLevelAnswer,
  GlobalStationSnapshot,
  InstallProgress,
  IntelligenceProviderStatus,
  IntelligenceSetupInput,
  LightweightAppearance,
  MainWindowGeometry,
  MapFeedEnvelope,
  MapFeedSubscriptionRequest,
  NativeHypEstimate,
  NativeHypInput,
  NativeIntelligenceMessage,
  NativeObservationResponse,
  NativeWeatherResponse,
  NetworkTimeSnapshot,
  NetworkTimeStrategy,
  PreviewDiagnostics,
  QwrMiniseedInput,
  QwrMiniseedStep,
  SelfDetectedSnapshot,
  StationMetadataSummary,
  StationStatus,
  StationWaveform,
  WeatherProviderId,
  WeatherProviderStatus,
  WeatherSetup,
  WeatherSetupAction,
  WindowSize,
} from "./contracts";
import { createSerialQueue } from "./serial-queue";
import { makerApiBaseUrl, serviceAddresses } from "./service-config";
import { relayToMainWindow } from "./window-role";
import { clearBrowserStorage, releaseHeldData } from "./local-data";
import { desktopOnly, inDeveloperWindow, inSettingsWindow, PREFERENCES_STORAGE_KEY, SESSION_TOKEN_STORAGE_KEY } from "./native-shared";
export { PREFERENCES_STORAGE_KEY, SESSION_TOKEN_STORAGE_KEY } from "./native-shared";

// The auxiliary windows' wrappers live beside these.
export * from "./native-windows";

// ---------------------------------------------------------------- preferences

export type AppPreferencesRecord = Record<string, unknown>;

export async function loadAppPreferences(): Promise<AppPreferencesRecord | null> {
  if (inSettingsWindow()) return (await relayToMainWindow("settings", "get-preferences", null)) as AppPreferencesRecord | null;
  if (isDesktopApp()) return callCommand("load_app_preferences");
  const stored = await readLocalStorageSettled(PREFERENCES_STORAGE_KEY);
  return stored === null ? null : (JSON.parse(stored) as AppPreferencesRecord);
}

export async function saveAppPreferences(preferences: AppPreferencesRecord): Promise<void> {
  if (isDesktopApp()) {
    await callCommand("save_app_preferences", { preferences });
    return;
  }
  const text = JSON.stringify(preferences);
  localStorage.setItem(PREFERENCES_STORAGE_KEY, text);
  await noteLocalStorageWrite(PREFERENCES_STORAGE_KEY, text);
}

// Changes go through the preference store's update queue (updateAppPreferences,
// src/preferences/app-preferences.ts), never straight to these two.

// ---------------------------------------------------------------- account session

export async function loadAccountSessionToken(): Promise<string | null> {
  if (isDesktopApp()) return callCommand("load_account_session_token");
  return sessionStorage.getItem(SESSION_TOKEN_STORAGE_KEY);
}

export async function saveAccountSessionToken(token: string): Promise<void> {
  if (isDesktopApp()) {
    await callCommand("save_account_session_token", { token });
    return;
  }
  sessionStorage.setItem(SESSION_TOKEN_STORAGE_KEY, token);
}

export async function clearAccountSessionToken(): Promise<void> {
  if (isDesktopApp()) {
    await callCommand("clear_account_session_token");
    return;
  }
  sessionStorage.removeItem(SESSION_TOKEN_STORAGE_KEY);
}

// ---------------------------------------------------------------- clock, locale, debug log

// The back end's corrected clock; null in Web Preview, where the page keeps its own.
export async function getNetworkTime(): Promise<NetworkTimeSnapshot | null> {
  if (!isDesktopApp()) return null;
  return callCommand("get_network_time");
}

export async function syncNetworkTime(strategy: NetworkTimeStrategy, force: boolean): Promise<NetworkTimeSnapshot | null> {
  if (!isDesktopApp()) return null;
  return callCommand("sync_network_time", { strategy, force });
}

export async function setNativeLocale(locale: AppLocale): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("set_native_locale", { locale });
}

// Turns debug logging on or off; answers the log file's path when on. Web
// Preview records nothing and answers null.
export async function setDebugLogging(enabled: boolean): Promise<string | null> {
  if (inDeveloperWindow()) return (await relayToMainWindow("developer", "debug-logging", enabled)) as string | null;
  if (!isDesktopApp()) return null;
  return callCommand("set_debug_logging", { enabled });
}

export async function appendDebugLog(source: string, message: string): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("append_debug_log", { source, message });
}

// ---------------------------------------------------------------- memory

export const MEMORY_UNSUPPORTED_TEXT = "当前预览环境不支持内存统计";

export type MemoryReading =
  | { kind: "process"; usage: AppMemoryUsage }
  | { kind: "script-heap"; usedBytes: number; totalBytes: number | null };

interface ScriptHeap {
  usedJSHeapSize?: number;
  totalJSHeapSize?: number;
}

// The application's memory use: the process tree's on the desktop, the page's
// script heap in Web Preview where the browser reports one.
export async function getAppMemoryUsage(): Promise<MemoryReading> {
  if (isDesktopApp()) return { kind: "process", usage: await callCommand("get_app_memory_usage") };
  const heap = (performance as Performance & { memory?: ScriptHeap }).memory;
  const used = heap?.usedJSHeapSize;
  if (typeof used !== "number" || !Number.isFinite(used)) throw MEMORY_UNSUPPORTED_TEXT;
  const total = heap?.totalJSHeapSize;
  return { kind: "script-heap", usedBytes: used, totalBytes: typeof total === "number" ? total : null };
}

// ---------------------------------------------------------------- main window and application

export async function hideMainWindow(): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("hide_main_window");
}

export async function quitApplication(): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("quit_application");
}

export async function restartApplication(): Promise<void> {
  if (inSettingsWindow()) {
    await relayToMainWindow("settings", "restart", null);
    return;
  }
  if (!isDesktopApp()) {
    location.reload();
    return;
  }
  await callCommand("restart_application");
}

// Wipes the application from this device: what the page holds in memory, its
// browser storage, then the back end's files and credentials, and starts the
// application afresh. A failure of the back end stops before the restart.
// The settings window has the main window do all of it.
export async function clearLocalData(): Promise<void> {
  if (inSettingsWindow()) {
    await relayToMainWindow("settings", "clear-data", null);
    return;
  }
  await releaseHeldData();
  await clearBrowserStorage();
  if (!isDesktopApp()) {
    location.reload();
    return;
  }
  await callCommand("clear_local_app_data");
  await callCommand("restart_application");
}

// Brings the main window to the front for an alert. Answers whether that was
// asked of the back end; its errors are of no interest to the caller.
export async function revealMainWindowForAlert(): Promise<boolean> {
  if (!isDesktopApp()) return false;
  try {
    await callCommand("reveal_main_window_for_alert");
    return true;
  } catch {
    return false;
  }
}

// Asks for the standby of the hidden main window; false where none exists (Web Preview).
export async function requestBalancedMemoryStandby(): Promise<boolean> {
  if (!isDesktopApp()) return false;
  await callCommand("request_balanced_memory_standby");
  return true;
}

const SMALLEST_MAXIMUM: WindowSize = { width: 960, height: 600 };
const UNREPORTED_SCREEN = 16384;

export async function getMainWindowGeometry(): Promise<MainWindowGeometry> {
  if (isDesktopApp()) return callCommand("get_main_window_geometry");
  const available = (value: number | undefined) =>
    typeof value === "number" && Number.isFinite(value) && value > 0 ? value : UNREPORTED_SCREEN;
  return {
    current: { width: window.innerWidth, height: window.innerHeight },
    maximum: {
      width: Math.max(SMALLEST_MAXIMUM.width, available(window.screen?.availWidth)),
      height: Math.max(SMALLEST_MAXIMUM.height, available(window.screen?.availHeight)),
    },
  };
}

export const DESKTOP_WINDOW_REQUIRED = "Desktop window required";

export async function setMainWindowSize(size: WindowSize): Promise<void> {
  if (!isDesktopApp()) throw DESKTOP_WINDOW_REQUIRED;
  await callCommand("set_main_window_size", { size });
}

// ---------------------------------------------------------------- map feeds

// Subscribing and unsubscribing run one after another, so the hub never sees a
// page's consumers change in an order the page did not mean.
const mapFeedQueue = createSerialQueue();

export function subscribeMapFeeds(
  request: MapFeedSubscriptionRequest,
  onUpdate: ChannelRef<MapFeedEnvelope>,
): Promise<MapFeedEnvelope[]> {
  if (!isDesktopApp()) return desktopOnly("subscribe_map_feeds");
  return mapFeedQueue.run(() => callCommand("subscribe_map_feeds", { request, onUpdate }));
}

export function unsubscribeMapFeeds(consumerId: string): Promise<null> {
  if (!isDesktopApp()) return desktopOnly("unsubscribe_map_feeds");
  return mapFeedQueue.run(() => callCommand("unsubscribe_map_feeds", { consumerId }));
}

export function renewMapFeedSubscription(consumerId: string): Promise<boolean> {
  if (!isDesktopApp()) return desktopOnly("renew_map_feed_subscription");
  return callCommand("renew_map_feed_subscription", { consumerId });
}

export function acknowledgeMapFeed(channelId: number, version: number): Promise<null> {
  if (!isDesktopApp()) return desktopOnly("acknowledge_map_feed");
  return callCommand("acknowledge_map_feed", { channelId, version });
}

// ---------------------------------------------------------------- alerts, audio, speech

export async function notifyEew(notice: EewNotice): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("notify_eew", { notice });
}

export const NOTIFICATION_DENIED_TEXT = "permission-denied";

export async function showLightweightNotification(title: string, body: string): Promise<void> {
  if (!isDesktopApp()) throw NOTIFICATION_DENIED_TEXT;
  await callCommand("show_lightweight_notification", { title, body });
}

// Web Preview's stand-in for the background mode: a record of this page only.
const previewBackgroundMode: BackgroundModeStatus = { lightweightEnabled: false, autostartEnabled: false };

export async function getBackgroundModeStatus(): Promise<BackgroundModeStatus> {
  if (isDesktopApp()) return callCommand("get_background_mode_status");
  return { ...previewBackgroundMode };
}

export async function setLightweightMode(enabled: boolean, appearance: LightweightAppearance): Promise<BackgroundModeStatus> {
  if (isDesktopApp()) return callCommand("set_lightweight_mode", { enabled, appearance, minimumMagnitude: 0 });
  previewBackgroundMode.lightweightEnabled = enabled;
  return { ...previewBackgroundMode };
}

export async function setAutostartEnabled(enabled: boolean): Promise<BackgroundModeStatus> {
  if (isDesktopApp()) return callCommand("set_autostart_enabled", { enabled });
  previewBackgroundMode.autostartEnabled = enabled;
  return { ...previewBackgroundMode };
}

export async function runLightweightModeTest(appearance: LightweightAppearance): Promise<BackgroundModeStatus> {
  if (isDesktopApp()) return callCommand("run_lightweight_mode_test", { appearance, minimumMagnitude: 0 });
  previewBackgroundMode.lightweightEnabled = true;
  return { ...previewBackgroundMode };
}

// The page back to the in-page record's first state (tests).
export function resetPreviewBackgroundMode(): void {
  previewBackgroundMode.lightweightEnabled = false;
  previewBackgroundMode.autostartEnabled = false;
}

export async function exitLightweightMode(): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("exit_lightweight_mode");
}

export function playAppAudio(
  id: string,
  pcm: string,
  sampleRate: number,
  channels: 1 | 2,
  onEvent: ChannelRef<AppAudioEvent>,
): Promise<null> {
  if (!isDesktopApp()) return desktopOnly("play_app_audio");
  return callCommand("play_app_audio", { id, pcm, sampleRate, channels, onEvent });
}

export async function stopAppAudio(id: string): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("stop_app_audio", { id });
}

export const CLOUD_TTS_DESKTOP_ONLY = "云端 TTS 需要在桌面 App 中测试。";

export async function synthesizeCloudTts(request: CloudTtsRequest, onEvent: ChannelRef<CloudTtsEvent>): Promise<unknown> {
  if (!isDesktopApp()) throw CLOUD_TTS_DESKTOP_ONLY;
  return callCommand("synthesize_cloud_tts", { request, onEvent });
}

export async function cancelCloudTts(id: string): Promise<void> {
  if (!isDesktopApp()) throw CLOUD_TTS_DESKTOP_ONLY;
  await callCommand("cancel_cloud_tts", { id });
}

// Recent self-detected events kept by the back end; null where none are kept.
export async function selfDetectedHistory(): Promise<SelfDetectedSnapshot | null> {
  if (!isDesktopApp()) return null;
  return callCommand("self_detected_history");
}

// ---------------------------------------------------------------- stations

export const getStationReading = (): Promise<StationStatus> =>
  isDesktopApp() ? callCommand("get_station_reading") : desktopOnly("get_station_reading");
export const getStationWaveform = (): Promise<StationWaveform | null> =>
  isDesktopApp() ? callCommand("get_station_waveform") : desktopOnly("get_station_waveform");
export const connectStation = (): Promise<StationStatus> =>
  isDesktopApp() ? callCommand("connect_station") : desktopOnly("connect_station");
export const disconnectStation = (): Promise<StationStatus> =>
  isDesktopApp() ? callCommand("disconnect_station") : desktopOnly("disconnect_station");
export const discoverStations = (): Promise<DiscoveredStation[]> =>
  isDesktopApp() ? callCommand("discover_stations") : desktopOnly("discover_stations");
export const selectStation = (station: DiscoveredStation): Promise<StationStatus> =>
  isDesktopApp() ? callCommand("select_station", { station }) : desktopOnly("select_station");
export const selectSeedlinkSource = (host: string, port: number): Promise<StationStatus> =>
  isDesktopApp() ? callCommand("select_seedlink_source", { host, port }) : desktopOnly("select_seedlink_source");
export const importStationMetadata = (fileName: string, xml: string): Promise<StationMetadataSummary> =>
  isDesktopApp() ? callCommand("import_station_metadata", { fileName, xml }) : desktopOnly("import_station_metadata");
export const getStationMetadata = (): Promise<StationMetadataSummary | null> =>
  isDesktopApp() ? callCommand("get_station_metadata") : desktopOnly("get_station_metadata");

export const GQ_DESKTOP_ONLY = { map: "需要桌面原生连接", developer: "GQ 台站数据模式需要桌面原生连接。" } as const;

// The GlobalQuake station snapshot; `caller` picks the Web Preview refusal.
export async function getGqStationSnapshot(caller: keyof typeof GQ_DESKTOP_ONLY): Promise<GlobalStationSnapshot> {
  if (!isDesktopApp()) throw GQ_DESKTOP_ONLY[caller];
  return callCommand("get_gq_station_snapshot");
}

export async function stopGqStations(): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("stop_gq_stations");
}

export const DIRECT_GLOBAL_STATIONS_DESKTOP_ONLY = "全球台站直连需要桌面客户端";

export async function getDirectGlobalStations(): Promise<GlobalStationSnapshot> {
  if (!isDesktopApp()) throw DIRECT_GLOBAL_STATIONS_DESKTOP_ONLY;
  return callCommand("get_direct_global_stations");
}

export async function stopDirectGlobalStations(): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("stop_direct_global_stations");
}

export const MINISEED_DESKTOP_ONLY = "miniSEED 回放需要桌面端的本地解码器。";

export async function decodeQwrMiniseed(input: QwrMiniseedInput): Promise<QwrMiniseedStep[]> {
  if (!isDesktopApp()) throw MINISEED_DESKTOP_ONLY;
  return callCommand("decode_qwr_miniseed", { ...input });
}

// The native hypocentre estimate; null where there is none (Web Preview: the
// hypocentre worker computes its own).
export async function computeSrevHyp(input: NativeHypInput): Promise<NativeHypEstimate | null> {
  if (!isDesktopApp()) return null;
  return callCommand("compute_srev_hyp", { input });
}

// ---------------------------------------------------------------- DMDATA

// Web Preview has no DMDATA client: a request fails with an empty text, so the
// panel shows its own message (`commandErrorText(reason, panelText)`).
export async function dmdataRequest(action: DmdataAction, input: unknown = null): Promise<unknown> {
  if (!isDesktopApp()) throw "";
  return callCommand("dmdata_request", { action, input });
}

// ---------------------------------------------------------------- information services

const jmaTsunamiFile = /^(list\.json|\d{14}_\d{14}_VTSE41_\d{1,6}\.json)$/;
const jmaEarthquakeXml = /^\d{14}_\d{1,6}_VXSE(52|53|61|62)_\d{6}\.xml$/;

async function fetchText(url: string, init: RequestInit = {}): Promise<Response> {
  const response = await fetch(url, init);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response;
}

function jmaEarthquakeUrl(file: string): string | null {
  if (file === "list.json") return `${serviceAddresses.jma}/bosai/quake/data/list.json`;
  if (file === "eqvol_l.xml") return `${serviceAddresses.jmaData}/developer/xml/feed/eqvol_l.xml`;
  if (jmaEarthquakeXml.test(file)) return `${serviceAddresses.jmaData}/developer/xml/data/${file}`;
  return null;
}

export const JMA_FILE_TIMEOUT_MS = 15_000;
// The largest JMA index or telegram the page reads (the back end's bound too).
export const JMA_FILE_LIMIT = 16 * 1024 * 1024;

export async function getJmaEarthquakeFile(file: string): Promise<string> {
  if (isDesktopApp()) return callCommand("get_jma_earthquake_file", { file });
  const url = jmaEarthquakeUrl(file);
  if (!url) throw "Invalid JMA earthquake filename";
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error("JMA request timed out")), JMA_FILE_TIMEOUT_MS);
  try {
    const response = await fetch(url, { signal: controller.signal });
    if (!response.ok) throw new Error(`JMA HTTP ${response.status}`);
    const text = await readTextWithin(response, JMA_FILE_LIMIT);
    if (text === null) throw new Error("JMA response too large");
    return text;
  } finally {
    clearTimeout(timer);
  }
}

// The file's text. The back end answers with the parsed JSON document (in
// its own member order); it is written back to text here so that both roads
// hand the monitor the same thing.
export async function getJmaTsunami(file: string): Promise<string> {
  if (isDesktopApp()) return JSON.stringify(await callCommand("get_jma_tsunami", { file }));
  if (!jmaTsunamiFile.test(file)) throw "Invalid JMA tsunami filename";
  // The index changes in place: never answer it from the browser's cache.
  const response = await fetchText(`${serviceAddresses.jma}/bosai/tsunami/data/${file}`, { cache: "no-store" });
  const text = await readTextWithin(response, JMA_FILE_LIMIT);
  if (text === null) throw new Error("JMA response too large");
  return text;
}

export const EEW_HISTORY_TIMEOUT_MS = 20_000;
// The largest history answer read (the back end's bound too).
export const EEW_HISTORY_LIMIT = 4 * 1024 * 1024;

function eewHistoryUrl(provider: "china" | "japan", path: string, query: string): string {
  const base =
    provider === "china" ? `${makerApiBaseUrl()}/api/v1/${path}` : `${serviceAddresses.eewHistoryJapan}/${path}`;
  return query === "" ? base : `${base}?${query}`;
}


// The command's answer, or the caller's abort, whichever comes first: the
// back end's history request has no cancellation of its own, and its late
// answer is dropped.
function untilAborted<T>(pending: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return pending;
  return new Promise<T>((resolve, reject) => {
    const abort = () => reject(signal.reason);
    signal.addEventListener("abort", abort, { once: true });
    pending.then(resolve, reject).finally(() => signal.removeEventListener("abort", abort));
  });
}

// The history service's answer as text. The caller's signal cancels it; so
// does the 20-second limit. Web Preview sends no credentials and reads at
// most as much as the desktop does.
export async function getEewHistory(provider: "china" | "japan", path: string, query: string, signal?: AbortSignal): Promise<string> {
  signal?.throwIfAborted();
  if (isDesktopApp()) return untilAborted(callCommand("get_eew_history", { provider, path, query }), signal);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error("Request timed out")), EEW_HISTORY_TIMEOUT_MS);
  const forward = () => controller.abort(signal?.reason);
  signal?.addEventListener("abort", forward, { once: true });
  try {
    const response = await fetch(eewHistoryUrl(provider, path, query), { signal: controller.signal, credentials: "omit" });
    if (!response.ok) throw new TextError("eewHistory.error.queryFailed", { status: response.status });
    const text = await readTextWithin(response, EEW_HISTORY_LIMIT);
    if (text === null) throw new Error("History response too large");
    return text;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", forward);
  }
}

// The longest EQLevel answer read, in characters.
export const EQ_LEVEL_TEXT_LIMIT = 65_536;

export async function getEqLevel(signal?: AbortSignal): Promise<EqLevelAnswer> {
  signal?.throwIfAborted();
  if (isDesktopApp()) return callCommand("get_eq_level");
  const response = await fetch(`/__eq_level/EQLevel.json?time=${Date.now()}`, { cache: "no-store", signal });
  if (!response.ok) throw new Error(`EQLevel HTTP ${response.status}`);
  // UTF-8 takes at most four bytes a character: read no more than the cap can hold.
  const text = await readTextWithin(response, EQ_LEVEL_TEXT_LIMIT * 4);
  if (text === null || text.length > EQ_LEVEL_TEXT_LIMIT) throw new Error("EQLevel response too large");
  return {
    data: JSON.parse(text) as EqLevelAnswer["data"],
    serverDate: response.headers.get("Date"),
    lastModified: response.headers.get("Last-Modified"),
  };
}

// Half the side of the envelope the Vs30 query draws around a point.
export const VS30_ENVELOPE_DEGREES = 1e-5;
// The same bound as the back end's.
export const USGS_BODY_LIMIT = 64 * 1024;

export async function getGlobalSite(longitude: number, latitude: number): Promise<unknown> {
  if (isDesktopApp()) return callCommand("get_global_site", { longitude, latitude });
  const delta = VS30_ENVELOPE_DEGREES;
  const query = new URLSearchParams({
    geometry: `${longitude - delta},${latitude - delta},${longitude + delta},${latitude + delta}`,
    geometryType: "esriGeometryEnvelope",
    inSR: "4326",
    spatialRel: "esriSpatialRelIntersects",
    outFields: "mosaic,slope",
    returnGeometry: "true",
    outSR: "4326",
    f: "json",
  });
  const response = await fetchText(`${serviceAddresses.usgs}/arcgis/rest/services/eq/vs30_points/MapServer/0/query?${query}`, {
    signal: AbortSignal.timeout(FETCH_JSON_TIMEOUT_MS),
  });
  const text = await readTextWithin(response, USGS_BODY_LIMIT);
  if (text === null) throw "USGS response too large";
  return JSON.parse(text) as unknown;
}

export const JSHIS_TIMEOUT_MS = 10_000;
// The same bound as the back end's.
export const JSHIS_BODY_LIMIT = 64 * 1024;

// The J-SHIS mesh answer, or null when the service has no cell there (HTTP 404).
export async function getJapanSiteAmplification(longitude: number, latitude: number): Promise<unknown> {
  if (isDesktopApp()) return callCommand("get_japan_site_amplification", { longitude, latitude });
  const query = new URLSearchParams({ position: `${longitude},${latitude}`, epsg: "4326", attr: "ARV" });
  let text: string | null;
  try {
    const response = await fetch(`${serviceAddresses.jshis}/map/api/sstrct/V4/meshinfo.geojson?${query}`, {
      credentials: "omit",
      signal: AbortSignal.timeout(JSHIS_TIMEOUT_MS),
    });
    if (response.status === 404) return null;
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    text = await readTextWithin(response, JSHIS_BODY_LIMIT);
  } catch {
    throw "J-SHIS unavailable";
  }
  if (text === null) throw "J-SHIS response too large";
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    throw "Invalid J-SHIS response";
  }
  if ((body as { status?: unknown } | null)?.status !== "Success") throw "Invalid J-SHIS response";
  return body;
}

// The local-API bridges exist only on the desktop; Web Preview sends those
// requests to the maker's service instead and never calls these.
export function nativeWeatherRequest(
  requestId: string,
  provider: WeatherProviderId,
  path: string,
  query: Record<string, string>,
): Promise<NativeWeatherResponse> {
  if (!isDesktopApp()) return desktopOnly("native_weather_request");
  return callCommand("native_weather_request", { requestId, provider, path, query });
}

export function nativeObservationRequest(requestId: string, url: string): Promise<NativeObservationResponse> {
  if (!isDesktopApp()) return desktopOnly("native_observation_request");
  return callCommand("native_observation_request", { requestId, url });
}

export function nativeIntelligenceRequest(
  requestId: string,
  body: ChatCompletionBody,
  channel: ChannelRef<NativeIntelligenceMessage>,
): Promise<unknown> {
  if (!isDesktopApp()) return desktopOnly("native_intelligence_request");
  return callCommand("native_intelligence_request", { requestId, body, channel });
}

export function cancelLocalRequest(requestId: string): Promise<null> {
  if (!isDesktopApp()) return desktopOnly("cancel_local_request");
  return callCommand("cancel_local_request", { requestId });
}

export const WEATHER_SETUP_DESKTOP_ONLY = "请在桌面应用中配置本机天气";

export const WEB_PREVIEW_WEATHER_STATUS: Readonly<WeatherProviderStatus> = Object.freeze({
  configurationSupported: false,
  configured: false,
  hasKeyPair: false,
  providerId: null,
  publicKey: null,
  apiHostLabel: null,
  projectIdLabel: null,
  credentialIdLabel: null,
  message: WEATHER_SETUP_DESKTOP_ONLY,
});

export async function weatherSetupRequest(
  action: WeatherSetupAction,
  setup: WeatherSetup | null = null,
): Promise<WeatherProviderStatus> {
  if (inSettingsWindow()) {
    return (await relayToMainWindow("settings", "weather-setup", { action, setup })) as WeatherProviderStatus;
  }
  if (isDesktopApp()) return callCommand("weather_setup_request", { action, setup });
  if (action === "status") return { ...WEB_PREVIEW_WEATHER_STATUS };
  throw WEATHER_SETUP_DESKTOP_ONLY;
}

export const INTELLIGENCE_SETUP_UNAVAILABLE = "本机雀维智能配置服务暂不可用";

async function intelligenceSetupOverHttp(input: IntelligenceSetupInput | null): Promise<IntelligenceProviderStatus> {
  const url = `${makerApiBaseUrl()}/v1/intelligence/setup`;
  const init: RequestInit =
    input === null
      ? { method: "GET" }
      : { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(input) };
  let response: Response;
  try {
    response = await fetch(url, init);
  } catch {
    throw INTELLIGENCE_SETUP_UNAVAILABLE;
  }
  const body = (await response.json().catch(() => null)) as { error?: { message?: unknown } } | null;
  if (!response.ok) {
    // A failure answers { error: { message } }, like every other route of the API.
    const message = body?.error?.message;
    throw typeof message === "string" && message !== "" ? message : INTELLIGENCE_SETUP_UNAVAILABLE;
  }
  if (!body) throw INTELLIGENCE_SETUP_UNAVAILABLE;
  return body as IntelligenceProviderStatus;
}

// Reads the provider setup (input null) or saves it.
export async function intelligenceSetupRequest(input: IntelligenceSetupInput | null): Promise<IntelligenceProviderStatus> {
  if (inSettingsWindow()) {
    return (await relayToMainWindow("settings", "intelligence-setup", { input })) as IntelligenceProviderStatus;
  }
  if (isDesktopApp()) {
    try {
      return await callCommand("intelligence_setup_request", { input });
    } catch (reason) {
      throw commandErrorText(reason, INTELLIGENCE_SETUP_UNAVAILABLE);
    }
  }
  return intelligenceSetupOverHttp(input);
}

// ---------------------------------------------------------------- update and diagnostics

// Starts the update to `expectedVersion`; Web Preview opens the maker's website instead.
export async function installAppUpdate(expectedVersion: string, onProgress: ChannelRef<InstallProgress>): Promise<unknown> {
  if (!isDesktopApp()) {
    await openExternalUrl(serviceAddresses.website);
    return null;
  }
  return callCommand("install_app_update", { expectedVersion, onProgress });
}

export const PREVIEW_DIAGNOSTICS_FILE_NAME = "quorvel-preview-diagnostics.json";

// Writes the diagnostics record; answers the written file's path, or null where
// the browser downloaded it (Web Preview).
export async function exportPreviewDiagnostics(data: PreviewDiagnostics): Promise<string | null> {
  if (inSettingsWindow()) return (await relayToMainWindow("settings", "diagnostics", null)) as string | null;
  if (isDesktopApp()) return callCommand("export_preview_diagnostics", { data });
  const blob = new Blob([JSON.stringify(data, null, 2)], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = PREVIEW_DIAGNOSTICS_FILE_NAME;
  link.rel = "noopener";
  document.body.append(link);
  link.click();
  link.remove();
  // Some browsers start the download only after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 1_000);
  return null;
}

export async function revealPreviewDiagnostics(): Promise<void> {
  if (!isDesktopApp()) return;
  await callCommand("reveal_preview_diagnostics");
}

// ---------------------------------------------------------------- wallpaper

export const WALLPAPER_DESKTOP_ONLY = "桌面壁纸只能在 Windows 客户端中读取。";

export async function getDesktopWallpaper(): Promise<DesktopWallpaper | null> {
  if (!isDesktopApp()) throw WALLPAPER_DESKTOP_ONLY;
  return callCommand("get_desktop_wallpaper");
}

// The wallpaper's identity, polled for changes; null in Web Preview (nothing to poll).
export async function getDesktopWallpaperIdentity(): Promise<string | null> {
  if (!isDesktopApp()) return null;
  return callCommand("get_desktop_wallpaper_identity");
}
