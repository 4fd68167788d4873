// The records the back end answers and the events it exchanges with the pages,
// as the pages rely on them. Field order follows the back end's own writers.
// A record the back end writes and the pages only pass along (a telegram body,
// an outside service's JSON) is typed `unknown` and checked where it is read.

// ---------------------------------------------------------------- core

export interface RuntimeInfo {
  productName: string;
  version: string;
  // An operating-system word ("windows", "linux", ...), or "Web Preview".
  platform: string;
  // Present (true) only in a test build that trusts the throw-away update signing key.
  testUpdateKey?: boolean;
}

export type NetworkTimeSource = string;
export type NetworkTimeStrategy = "auto" | "china" | "international";

// The corrected clock as the back end keeps it.
export interface NetworkTimeSnapshot {
  unixMilliseconds: number;
  source: NetworkTimeSource;
  synchronized: boolean;
  synchronizedAtUnixMilliseconds: number | null;
  correctionMilliseconds: number;
  revision: number;
  strategy: NetworkTimeStrategy;
}

export interface WindowSize {
  width: number;
  height: number;
}

// Logical pixels; `maximum` is the monitor's work area.
export interface MainWindowGeometry {
  current: WindowSize;
  maximum: WindowSize;
}

// Summed over the application's process tree; null where a value could not be read.
export interface AppMemoryUsage {
  privateWorkingSetBytes: number | null;
  privateCommitBytes: number | null;
  workingSetBytes: number | null;
}

export type AppLocale = "zh-CN" | "zh-TW" | "en" | "ja";

// ---------------------------------------------------------------- map feeds

export const MAP_FEED_SOURCES = ["nied", "snet", "kma", "trem", "palert", "catalogue", "eew"] as const;
export type MapFeedSource = (typeof MAP_FEED_SOURCES)[number];

export interface FeedHealth {
  status: string;
  reason: string | null;
  frameTime: number | null;
}

// One state of one hub source. `partial` marks an envelope whose data is
// missing (an interruption): the page keeps its last data and takes the health.
export interface MapFeedEnvelope<Source extends MapFeedSource = MapFeedSource> {
  source: Source;
  version: number;
  data: MapFeedSectionOf<Source> | null;
  health: FeedHealth;
  partial?: boolean;
}

export interface NiedStationSample {
  id: string;
  network: string;
  sampleX: number;
  sampleY: number;
}

export interface SnetStationSample {
  code: string;
  tileX: number;
  tileY: number;
  pixelX: number;
  pixelY: number;
}

export interface MapFeedSubscriptionRequest {
  // "feed-<ms>-<n>", unique per consumer of a page.
  consumerId: string;
  sources: MapFeedSource[];
  apiBaseUrl?: string;
  niedSource?: "auto" | "kmoni" | "lmoni";
  niedPgaEnabled?: boolean;
  niedStations?: NiedStationSample[];
  snetStations?: SnetStationSample[];
}

interface FeedSourceInfo {
  id: string;
  name: string;
  kind: string;
  homepageUrl: string | null;
  attributionRequired: boolean;
}

interface FeedError {
  code: "UPSTREAM_UNAVAILABLE";
  message: string;
  retryable: boolean;
  traceId: string | null;
}

type JmaLongPeriodIntensity = { from: string | null; to: string | null };

// The EEW record the hub carries, one revision of one source event.
export interface WarningRevision {
  source: string;
  sourceEventId: string;
  revision: number;
  messageType: string;
  issuedAt: string;
  originAt: string | null;
  receivedAt: string;
  processedAt: string;
  severity: string;
  isTest: boolean;
  isFinal: boolean;
  rawSourceLabel: string;
  epicenter: string | null;
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  depthCondition: string | null;
  magnitude: number | null;
  maximumIntensity: string | null;
  intensityScale: string | null;
  calculationMethod: string | null;
  jmaLongPeriodIntensity: JmaLongPeriodIntensity | null;
  officialWarningAreas: unknown[];
  officialWarningRegions: unknown[];
  expiresAt: string | null;
  qualityGrade: string | null;
}

export interface EewSection {
  status: "empty" | "unavailable" | "ready" | "stale";
  data: WarningRevision | null;
  source: FeedSourceInfo;
  attribution: string | null;
  updatedAt: string | null;
  fetchedAt: string | null;
  freshness: "live" | "stale" | null;
  error: FeedError | null;
}

export interface KmaPewsReading {
  index: number;
  latitude: number;
  longitude: number;
  rawCode: number;
  color: string;
  status: string;
  intensity: number | null;
  label: string;
  pgaGal?: number | null;
}

export interface KmaSection {
  frameTime: string | null;
  readings: KmaPewsReading[];
}

export type NiedLayer = "surface" | "underground" | "pga-surface" | "pga-underground";

export interface NiedSection {
  layerStatuses: Array<{ layer: NiedLayer; failed: boolean; frameTime: string | null }>;
  receivedNewFrame: boolean;
  readings: Array<{
    id: string;
    layer: NiedLayer;
    intensity: number | null;
    color: string | null;
    pgaGal?: number | null;
    frameTime: string | null;
  }>;
  latestFrameTime: string | null;
}

export interface SnetSection {
  frameTime: string | null;
  readings: Array<{ code: string; intensity: number; color: string }>;
}

// TREM and P-Alert: the upstream frame as received, checked by the page.
export interface StationFrameSection {
  frameTime: string | null;
  payload: unknown;
  stationMetadata?: string | null;
}

// Wolfx list messages ("cenc_eqlist", "jma_eqlist") with entries "No1", "No2", ...
type CatalogueSection = Array<{ type: "cenc_eqlist" | "jma_eqlist"; [entry: string]: unknown }>;

export type MapFeedSectionOf<Source extends MapFeedSource> = Source extends "eew"
  ? EewSection
  : Source extends "kma"
    ? KmaSection
    : Source extends "nied"
      ? NiedSection
      : Source extends "snet"
        ? SnetSection
        : Source extends "trem" | "palert"
          ? StationFrameSection
          : Source extends "catalogue"
            ? CatalogueSection
            : never;

// ---------------------------------------------------------------- alerting

export interface BackgroundModeStatus {
  lightweightEnabled: boolean;
  autostartEnabled: boolean;
}

export interface LightweightAppearance {
  theme: string;
  wallpaperSource: string;
  wallpaperDynamic: boolean;
  intensityScale: string;
  soundEnabled: boolean;
  soundVolume: number;
}

export interface EewNotice {
  source: "self-detected" | "hyp";
  eventId: string;
  revision: number;
  issuedAt: number;
  status: "update" | "final" | "cancel";
  title: string;
  body: string;
  // The back end reads both; the pages never send a test notice.
  isTest: boolean;
  expiresAt: number | null;
}

// Playback events of `play_app_audio`, sent as plain JSON strings.
export type AppAudioEvent = "started" | "ended";

export interface CloudTtsRequest {
  id: string;
  provider: "scratch" | "kokoro";
  language: "ja-JP" | "zh-CN";
  voice: string;
  text: string;
  rate: number;
}

export type CloudTtsEvent = { type: "audio"; audio: string; mime: string } | { type: "done" };

export interface SelfDetectedSnapshot {
  serverTime: string;
  events: unknown[];
}

// ---------------------------------------------------------------- stations

export type StationConnectionState = "offline" | "connecting" | "online";

export interface StationMeasurementStatus {
  source: "geophone" | "accelerometer";
  state: string;
  geophoneState: string;
  accelerometerState: string;
  rangeSwitchingEnabled: boolean;
}

// The station status record of the user's own station.
export interface StationStatus {
  connectionState: StationConnectionState;
  transportConnected: boolean;
  pgaGal: number | null;
  intensity: number | null;
  sampleRateHz: number | null;
  lastSeenAtMs: number | null;
  errorMessage: string | null;
  measurement: StationMeasurementStatus;
}

// A station found by mDNS ("_seedlink._tcp.local."), passed back to `select_station` as received.
export interface DiscoveredStation {
  instanceName: string;
  hostName: string;
  ipAddress: string;
  seedlinkPort: number;
  seedlinkReachable: boolean;
}

export interface StationMetadataSummary {
  fileName: string;
  networkCode: string;
  stationCode: string;
  locationCode: string;
  channels: string[];
  sensorModel: string | null;
  sampleRateHz: number | null;
  latitude: number | null;
  longitude: number | null;
  elevationM: number | null;
}

export interface StationWaveform {
  sampleRateHz: number;
  capturedAtMs: number;
  vertical: number[];
  eastWest: number[];
  northSouth: number[];
}

export interface GlobalStation {
  physicalId: string;
  nslc: string;
  provider: string;
  providerName: string;
  label: string;
  latitude: number;
  longitude: number;
  sampleEndAt: number | null;
  upstreamSampleEndAt?: number | null;
  receivedAt: number | null;
  sampleRate: number | null;
  responseStatus: string;
  status: "fresh" | "delayed" | "stale" | "waiting";
  verticalPgaGal: number | null;
  amplitudeAt: number | null;
  product: "waveform" | "waveform-status" | "unsigned-envelope" | "gq-station-summary";
  gqMaxIntensity?: number | null;
}

export interface GlobalStationProvider {
  id: string;
  name: string;
  status: string;
  error: string | null;
  metadataReady: boolean;
  subscribed: boolean;
  selected: boolean;
}

export interface GlobalStationSnapshot {
  schemaVersion: 1;
  generatedAt: number;
  stations: GlobalStation[];
  providers: GlobalStationProvider[];
}

export interface QwrMiniseedInput {
  // One array of byte values 0-255 per miniSEED file, in resource order.
  files: number[][];
  xml: string;
  network: string;
  station: string;
  location: string;
}

export type QwrMiniseedStep = { at: number; reading: Partial<StationStatus> & { measurement: { state: string } } };

// ---------------------------------------------------------------- hypocentre

export interface NativeHypStation {
  longitude: number;
  latitude: number;
  onsetAt: number | null;
  weight: number | null;
}

export interface NativeHypEstimate {
  method: "srev-hyp";
  longitude: number;
  latitude: number;
  depthKm: number;
  originAt: number;
  calculatedAt: number;
  firstOnsetAt: number;
  stationCount: number;
  quietStationCount: number;
  score: number;
  bestScore: number;
  sLikeStationCount: number;
}

export interface NativeHypInput {
  stations: NativeHypStation[];
  detectedCount: number;
  extent: number;
  frameAt: number;
  previous: NativeHypEstimate | null;
}

// ---------------------------------------------------------------- DMDATA

export type DmdataAction =
  | "status"
  | "connect"
  | "disconnect"
  | "forget"
  | "usage"
  | "close_socket"
  | "history_list"
  | "history_event"
  | "history_read"
  | "tsunami_stations";

export interface DmdataConfig {
  enabled: boolean;
  region: string;
  classifications: string[];
}

export interface DmdataReport {
  id: string;
  classification: "telegram.earthquake" | "eew.forecast" | "eew.warning" | "eew.realtime";
  head: { type: string; author: string; time: string; test: boolean; designation?: string | null };
  format: "xml" | "a/n" | "binary";
  body: string;
  receivedAt: string;
  xmlReport: unknown;
  warning: WarningRevision | null;
}

export interface DmdataStatus {
  config: DmdataConfig;
  hasKey: boolean;
  credentialRevision: number;
  status: string;
  error: string | null;
  connectedHost: string | null;
  connectedAt: string | null;
  lastHeartbeatAt: string | null;
  lastReceivedAt: string | null;
  received: number;
  socketId: number | null;
  reports?: DmdataReport[];
}

// ---------------------------------------------------------------- information services

export interface EqLevelAnswer {
  data: { l?: unknown; g?: unknown; y?: unknown; r?: unknown; t?: unknown; [key: string]: unknown };
  serverDate: string | null;
  lastModified: string | null;
}

export interface NativeObservationResponse {
  status: number;
  contentType: string | null;
  base64: string;
}

export interface NativeWeatherResponse {
  status: number;
  contentType: string | null;
  body: string;
}

export type NativeIntelligenceMessage =
  | { kind: "headers"; status: number; contentType: string | null }
  | { kind: "chunk"; data: number[] | string }
  | { kind: string; [field: string]: unknown };

export type WeatherProviderId = "open-meteo" | "qweather";

export interface WeatherProviderStatus {
  configurationSupported: boolean;
  configured: boolean;
  hasKeyPair: boolean;
  providerId: WeatherProviderId | null;
  publicKey: string | null;
  apiHostLabel: string | null;
  projectIdLabel: string | null;
  credentialIdLabel: string | null;
  message: string | null;
}

export type WeatherSetupAction =
  | "status"
  | "generate_key"
  | "rotate_key"
  | "save"
  | "clear"
  | "use_qweather"
  | "use_open_meteo";

export interface WeatherSetup {
  apiHost: string;
  projectId: string;
  credentialId: string;
}

export interface IntelligenceSetupInput {
  // Text to store, null to remove the stored token; absent keeps it.
  apiToken?: string | null;
  baseUrl: string;
  model: string;
}

export interface IntelligenceProviderStatus {
  configured: boolean;
  tokenLabel: string | null;
  baseUrl: string | null;
  model: string | null;
  configurationSupported: boolean;
  message?: string | null;
  [field: string]: unknown;
}

export interface ChatCompletionBody {
  model: string;
  messages: Array<{ role: string; content: string }>;
  stream: boolean;
  thinking?: unknown;
  temperature: number;
  max_tokens: number;
}

// ---------------------------------------------------------------- desktop

export type MemoryMetric = "private-working-set" | "private-commit" | "js-heap" | "working-set-sum";

export interface MapMemorySnapshot {
  active: boolean;
  canvasPixels: number;
  instancesCreated: number;
}

export interface MemorySample {
  at: number;
  processBytes?: number | null;
  metric?: MemoryMetric | null;
  privateCommitBytes?: number | null;
  jsHeapBytes?: number | null;
  jsHeapCapacityBytes?: number | null;
  map?: MapMemorySnapshot | null;
}

export interface MemoryDiagnostics {
  samplingIntervalMs: 10_000;
  sampleLimit: 180;
  samples: MemorySample[];
}

export interface ReplayRetention {
  memoryBytes: number;
  pendingBytes: number;
  writingBytes: number;
  pendingFrames: number;
  stations: number;
}

// The diagnostics record the back end writes as it is; unknown keys are refused.
export interface PreviewDiagnostics {
  formatVersion: 1;
  createdAt: string;
  version: string;
  build: string;
  platform: "windows" | "linux" | "macos" | "Web Preview" | "other" | "unavailable";
  dataMode: "mock" | "remote";
  memoryBytes?: number | null;
  updateMode: "in-app";
  memoryDiagnostics?: MemoryDiagnostics | null;
  replayRetention?: ReplayRetention | null;
}

// [received bytes, total bytes or null] on `install_app_update`'s channel.
export type InstallProgress = [number, number | null];

export interface DesktopWallpaper {
  path: string;
  [field: string]: unknown;
}

// ---------------------------------------------------------------- events

// The events between the two halves, with their payloads.
export interface BackendEvents {
  // From the back end: the user closed the main window through the system.
  "main-window-close-requested": null;
  "quorvel-dmdata":
    | { kind: "status"; state: DmdataStatus }
    | { kind: "data"; report: DmdataReport }
    | { kind: "decodeError"; error: string };
}

export interface PageEvents {
  // To the back end, from the self-detection client.
  "self-detected-presented": {
    enabled: boolean;
    events?: unknown[];
    hiddenIds?: string[];
    hiddenRevisions?: Array<{ id: string; revision: number }>;
  };
  // To the back end: an EEW snapshot section for the lightweight EEW handling.
  "map-feed-update": EewSection;
}

export type BackendEventName = keyof BackendEvents;
export type PageEventName = keyof PageEvents;
