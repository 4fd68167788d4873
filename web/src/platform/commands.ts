// The back end's 78 commands as the pages call them: for each, the argument
// object, the answer, the error texts callers rely on, the windows whose
// permissions grant it, and an example call. `callCommand` is typed by this
// table, the fake back end answers by it, and a contract check sends every
// example through the real dispatcher and compares the names with the ones it
// registers, so the table and the back end cannot drift apart unnoticed.

import type {
  AppLocale,
  AppMemoryUsage,
  AppAudioEvent,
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
  QwrMiniseedStep,
  RuntimeInfo,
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

// A channel as it travels in a command's arguments: JSON-serialised to the
// reference text "__CHANNEL__:<id>". `Message` is what the back end sends on it.
export interface ChannelRef<Message = unknown> {
  readonly id: number;
  toJSON(): string;
  // Only carries the message type; never set.
  readonly __message?: Message;
}

type NoArgs = Record<string, never>;

// Each command: its argument object and its answer.
export interface CommandContracts {
  get_direct_global_stations: { args: NoArgs; answer: GlobalStationSnapshot };
  stop_direct_global_stations: { args: NoArgs; answer: null };
  get_gq_station_snapshot: { args: NoArgs; answer: GlobalStationSnapshot };
  stop_gq_stations: { args: NoArgs; answer: null };
  dmdata_request: { args: { action: DmdataAction; input: unknown }; answer: unknown };
  get_main_window_geometry: { args: NoArgs; answer: MainWindowGeometry };
  set_main_window_size: { args: { size: WindowSize }; answer: null };
  get_japan_site_amplification: { args: { longitude: number; latitude: number }; answer: unknown };
  get_global_site: { args: { longitude: number; latitude: number }; answer: unknown };
  get_jma_tsunami: { args: { file: string }; answer: unknown }; // the parsed JSON document
  get_jma_earthquake_file: { args: { file: string }; answer: string };
  get_eew_history: { args: { provider: "china" | "japan"; path: string; query: string }; answer: string };
  get_eq_level: { args: NoArgs; answer: EqLevelAnswer };
  weather_setup_request: {
    args: { action: WeatherSetupAction; setup: WeatherSetup | null };
    answer: WeatherProviderStatus;
  };
  native_weather_request: {
    args: { requestId: string; provider: WeatherProviderId; path: string; query: Record<string, string> };
    answer: NativeWeatherResponse;
  };
  native_observation_request: { args: { requestId: string; url: string }; answer: NativeObservationResponse };
  intelligence_setup_request: { args: { input: IntelligenceSetupInput | null }; answer: IntelligenceProviderStatus };
  native_intelligence_request: {
    args: { requestId: string; body: ChatCompletionBody; channel: ChannelRef<NativeIntelligenceMessage> };
    answer: unknown;
  };
  cancel_local_request: { args: { requestId: string }; answer: null };
  synthesize_cloud_tts: { args: { request: CloudTtsRequest; onEvent: ChannelRef<CloudTtsEvent> }; answer: unknown };
  cancel_cloud_tts: { args: { id: string }; answer: null };
  play_app_audio: {
    args: { id: string; pcm: string; sampleRate: number; channels: 1 | 2; onEvent: ChannelRef<AppAudioEvent> };
    answer: null;
  };
  stop_app_audio: { args: { id: string }; answer: null };
  subscribe_map_feeds: {
    args: { request: MapFeedSubscriptionRequest; onUpdate: ChannelRef<MapFeedEnvelope> };
    answer: MapFeedEnvelope[];
  };
  acknowledge_map_feed: { args: { channelId: number; version: number }; answer: null };
  renew_map_feed_subscription: { args: { consumerId: string }; answer: boolean };
  unsubscribe_map_feeds: { args: { consumerId: string }; answer: null };
  get_map_feed_diagnostics: { args: NoArgs; answer: unknown };
  set_native_locale: { args: { locale: AppLocale }; answer: null };
  connect_station: { args: NoArgs; answer: StationStatus };
  export_preview_diagnostics: { args: { data: PreviewDiagnostics }; answer: string };
  reveal_preview_diagnostics: { args: NoArgs; answer: null };
  install_app_update: { args: { expectedVersion: string; onProgress: ChannelRef<InstallProgress> }; answer: unknown };
  append_debug_log: { args: { source: string; message: string }; answer: null };
  discover_stations: { args: NoArgs; answer: DiscoveredStation[] };
  disconnect_station: { args: NoArgs; answer: StationStatus };
  get_runtime_info: { args: NoArgs; answer: RuntimeInfo };
  open_developer_settings_window: { args: NoArgs; answer: null };
  open_settings_window: { args: { section: string | null }; answer: null };
  open_eew_test_window: { args: NoArgs; answer: null };
  focus_eew_test_map: { args: NoArgs; answer: null };
  get_desktop_wallpaper_identity: { args: NoArgs; answer: string | null };
  get_desktop_wallpaper: { args: NoArgs; answer: DesktopWallpaper | null };
  get_app_memory_usage: { args: NoArgs; answer: AppMemoryUsage };
  hide_main_window: { args: NoArgs; answer: null };
  get_background_mode_status: { args: NoArgs; answer: BackgroundModeStatus };
  run_lightweight_mode_test: {
    args: { appearance: LightweightAppearance; minimumMagnitude: number };
    answer: BackgroundModeStatus;
  };
  request_main_window_close: { args: NoArgs; answer: null };
  request_balanced_memory_standby: { args: NoArgs; answer: null };
  quit_application: { args: NoArgs; answer: null };
  clear_local_app_data: { args: NoArgs; answer: null };
  load_account_session_token: { args: NoArgs; answer: string | null };
  save_account_session_token: { args: { token: string }; answer: null };
  clear_account_session_token: { args: NoArgs; answer: null };
  restart_application: { args: NoArgs; answer: null };
  reveal_main_window_for_alert: { args: NoArgs; answer: unknown };
  set_autostart_enabled: { args: { enabled: boolean }; answer: BackgroundModeStatus };
  set_lightweight_mode: {
    args: { enabled: boolean; appearance: LightweightAppearance; minimumMagnitude: number };
    answer: BackgroundModeStatus;
  };
  exit_lightweight_mode: { args: NoArgs; answer: null };
  show_lightweight_notification: { args: { title: string; body: string }; answer: null };
  notify_eew: { args: { notice: EewNotice }; answer: null };
  self_detected_history: { args: NoArgs; answer: SelfDetectedSnapshot };
  get_network_time: { args: NoArgs; answer: NetworkTimeSnapshot };
  get_station_metadata: { args: NoArgs; answer: StationMetadataSummary | null };
  get_station_reading: { args: NoArgs; answer: StationStatus };
  get_station_waveform: { args: NoArgs; answer: StationWaveform | null };
  get_station_waveform_blocks: { args: { afterSequence: number }; answer: unknown };
  decode_qwr_miniseed: {
    args: { files: number[][]; xml: string; network: string; station: string; location: string };
    answer: QwrMiniseedStep[];
  };
  compute_srev_hyp: { args: { input: NativeHypInput }; answer: NativeHypEstimate | null };
  import_station_metadata: { args: { fileName: string; xml: string }; answer: StationMetadataSummary };
  ingest_station_reactions: { args: { samples: unknown[]; observedAt: number }; answer: unknown };
  reset_station_reactions: { args: NoArgs; answer: null };
  select_station: { args: { station: DiscoveredStation }; answer: StationStatus };
  select_seedlink_source: { args: { host: string; port: number }; answer: StationStatus };
  sync_network_time: { args: { strategy: NetworkTimeStrategy; force: boolean }; answer: NetworkTimeSnapshot };
  set_debug_logging: { args: { enabled: boolean }; answer: string | null };
  load_app_preferences: { args: NoArgs; answer: Record<string, unknown> | null };
  save_app_preferences: { args: { preferences: Record<string, unknown> }; answer: null };
}

export type CommandName = keyof CommandContracts;
export type CommandArgs<Name extends CommandName> = CommandContracts[Name]["args"];
export type CommandAnswer<Name extends CommandName> = CommandContracts[Name]["answer"];

// Commands whose argument object is empty may be called without one.
export type CommandsWithoutArgs = {
  [Name in CommandName]: CommandArgs<Name> extends NoArgs ? Name : never;
}[CommandName];

export type WindowLabel =
  | "main"
  | "settings"
  | "developer-settings"
  | "eew-test"
  | "lightweight-eew"
  | "lightweight-preview";

interface CommandSpec<Name extends CommandName> {
  // The windows whose permissions grant the command ("main" may call every command).
  windows: readonly WindowLabel[];
  // Error texts the pages match or show as they stand.
  errors: readonly string[];
  // A valid call from the main window, used by the contract check and as the
  // fake back end's documentation of the argument shape.
  example: CommandArgs<Name>;
}

// An example channel: serialises like a real one.
function exampleChannel<Message>(id: number): ChannelRef<Message> {
  return { id, toJSON: () => `__CHANNEL__:${id}` };
}

// Base64 of `bytes` zero bytes: silent 16-bit samples.
function silencePcm(bytes: number): string {
  return btoa(String.fromCharCode(...new Uint8Array(bytes)));
}

const MAIN: readonly WindowLabel[] = ["main"];
const LIGHTWEIGHT: readonly WindowLabel[] = ["main", "lightweight-eew", "lightweight-preview"];
const AUDIO: readonly WindowLabel[] = [
  "main",
  "settings",
  "developer-settings",
  "lightweight-eew",
  "lightweight-preview",
];
const MAIN_SETTINGS: readonly WindowLabel[] = ["main", "settings"];
const MAIN_SETTINGS_DEVELOPER: readonly WindowLabel[] = ["main", "settings", "developer-settings"];
const MAIN_SETTINGS_LIGHTWEIGHT: readonly WindowLabel[] = [
  "main",
  "settings",
  "lightweight-eew",
  "lightweight-preview",
];

const exampleAppearance: LightweightAppearance = {
  theme: "dark",
  wallpaperSource: "none",
  wallpaperDynamic: false,
  intensityScale: "jma",
  soundEnabled: true,
  soundVolume: 0.8,
};

const exampleStation: DiscoveredStation = {
  instanceName: "AnyShake Observer",
  hostName: "anyshake.local",
  ipAddress: "127.0.0.1",
  seedlinkPort: 18000,
  seedlinkReachable: false,
};

const exampleRequestId = "0b0a3c1e-2f4d-4e5a-9b6c-7d8e9f0a1b2c";
const localServices = "本机服务只允许主窗口访问";

export const commandTable: { readonly [Name in CommandName]: CommandSpec<Name> } = {
  get_direct_global_stations: { windows: MAIN, errors: [localServices], example: {} },
  stop_direct_global_stations: { windows: MAIN, errors: [localServices], example: {} },
  get_gq_station_snapshot: { windows: MAIN, errors: [], example: {} },
  stop_gq_stations: { windows: MAIN, errors: [], example: {} },
  dmdata_request: {
    windows: MAIN_SETTINGS,
    errors: [
      "missing_key",
      "invalid_key",
      "invalid_config",
      "credential_store",
      "config_store",
      "ws_4409",
      "heartbeat_timeout",
      "network",
      "refresh_required",
      "incomplete_list",
      "invalid_response",
      "invalid_date_range",
      "invalid_event_id",
      "invalid_cursor",
      "history_refresh_required",
      "response_too_large",
      "forbidden_window",
    ],
    example: { action: "status", input: null },
  },
  get_main_window_geometry: { windows: MAIN_SETTINGS, errors: [], example: {} },
  set_main_window_size: {
    windows: MAIN_SETTINGS,
    errors: ["Desktop window required"],
    example: { size: { width: 1280, height: 800 } },
  },
  get_japan_site_amplification: {
    windows: MAIN,
    errors: ["Outside J-SHIS coverage", "J-SHIS unavailable", "J-SHIS response too large", "Invalid J-SHIS response"],
    example: { longitude: 139.767, latitude: 35.681 },
  },
  get_global_site: {
    windows: MAIN,
    errors: ["Outside USGS Vs30 coverage", "USGS response too large"],
    example: { longitude: 139.767, latitude: 35.681 },
  },
  get_jma_tsunami: { windows: MAIN, errors: [], example: { file: "list.json" } },
  get_jma_earthquake_file: {
    windows: MAIN,
    errors: ["Invalid JMA earthquake filename", "JMA response too large"],
    example: { file: "list.json" },
  },
  get_eew_history: {
    windows: MAIN,
    errors: ["History query too long", "Invalid history path", "History response too large"],
    example: { provider: "china", path: "events", query: "page=1&limit=20" },
  },
  get_eq_level: {
    windows: MAIN,
    errors: ["EQLevel client unavailable", "EQLevel response too large"],
    example: {},
  },
  weather_setup_request: {
    windows: MAIN,
    errors: ["请先绑定和风天气", "和风接口配置无效", "无法清除本机天气凭据", "请在桌面应用中配置本机天气"],
    example: { action: "status", setup: null },
  },
  native_weather_request: {
    windows: MAIN,
    errors: [localServices, "天气请求参数过长", "请求已取消", "本机请求繁忙"],
    example: {
      requestId: exampleRequestId,
      provider: "open-meteo",
      path: "https://api.open-meteo.com/v1/forecast",
      query: { latitude: "39.9", longitude: "116.4", current: "temperature_2m" },
    },
  },
  native_observation_request: {
    windows: MAIN,
    errors: [localServices, "请求已取消", "本机请求繁忙"],
    example: { requestId: exampleRequestId, url: "https://example.invalid/observation.json" },
  },
  intelligence_setup_request: {
    windows: MAIN,
    errors: [localServices, "本机雀维智能配置服务暂不可用"],
    example: { input: null },
  },
  native_intelligence_request: {
    windows: MAIN,
    errors: [localServices, "请求已取消", "本机请求繁忙"],
    example: {
      requestId: exampleRequestId,
      body: {
        model: "quorvel-briefing",
        messages: [
          { role: "system", content: "你是雀维天气的助手。" },
          { role: "user", content: "今天有地震吗？" },
        ],
        stream: true,
        temperature: 0.3,
        max_tokens: 8192,
      },
      channel: exampleChannel(41),
    },
  },
  cancel_local_request: { windows: MAIN, errors: [localServices], example: { requestId: exampleRequestId } },
  synthesize_cloud_tts: {
    windows: MAIN,
    errors: ["只有主窗口可以请求云端语音。", "云端 TTS 需要在桌面 App 中测试。", "云端语音免费额度或请求频率已达上限，请稍后重试。"],
    example: {
      request: {
        id: "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f",
        provider: "scratch",
        language: "ja-JP",
        voice: "female",
        text: "緊急地震速報です。",
        rate: 1,
      },
      onEvent: exampleChannel(42),
    },
  },
  cancel_cloud_tts: {
    windows: MAIN,
    errors: ["云端 TTS 需要在桌面 App 中测试。"],
    example: { id: "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f" },
  },
  play_app_audio: {
    windows: AUDIO,
    errors: ["Invalid audio request", "Audio device timed out", "Too many concurrent audio requests"],
    // 10 ms of silence at 8 kHz, mono.
    example: {
      id: "1d2e3f40-5a6b-4c7d-8e9f-a0b1c2d3e4f5",
      pcm: silencePcm(160),
      sampleRate: 8000,
      channels: 1,
      onEvent: exampleChannel(43),
    },
  },
  stop_app_audio: { windows: AUDIO, errors: [], example: { id: "1d2e3f40-5a6b-4c7d-8e9f-a0b1c2d3e4f5" } },
  subscribe_map_feeds: {
    windows: MAIN,
    errors: ["Invalid feed subscription"],
    example: { request: { consumerId: "feed-1765700000000-1", sources: ["eew"] }, onUpdate: exampleChannel(44) },
  },
  acknowledge_map_feed: { windows: MAIN, errors: [], example: { channelId: 44, version: 1 } },
  renew_map_feed_subscription: { windows: MAIN, errors: [], example: { consumerId: "feed-1765700000000-1" } },
  unsubscribe_map_feeds: { windows: MAIN, errors: [], example: { consumerId: "feed-1765700000000-1" } },
  get_map_feed_diagnostics: { windows: MAIN, errors: [], example: {} },
  set_native_locale: { windows: MAIN_SETTINGS_DEVELOPER, errors: [], example: { locale: "zh-CN" } },
  connect_station: { windows: MAIN, errors: [], example: {} },
  export_preview_diagnostics: {
    windows: MAIN,
    errors: [],
    example: {
      data: {
        formatVersion: 1,
        createdAt: "2026-12-14T00:00:00.000Z",
        version: "1.0.12-beta.1",
        build: "20261206.1342",
        platform: "linux",
        dataMode: "remote",
        memoryBytes: 104857600,
        updateMode: "in-app",
        memoryDiagnostics: {
          samplingIntervalMs: 10_000,
          sampleLimit: 180,
          samples: [{ at: 1765700000000, processBytes: 104857600, metric: "private-working-set" }],
        },
        replayRetention: null,
      },
    },
  },
  reveal_preview_diagnostics: { windows: MAIN_SETTINGS, errors: [], example: {} },
  install_app_update: {
    windows: MAIN_SETTINGS,
    errors: [],
    example: { expectedVersion: "1.0.12-beta.2", onProgress: exampleChannel(45) },
  },
  append_debug_log: { windows: MAIN, errors: [], example: { source: "contract", message: "checking the commands" } },
  discover_stations: { windows: MAIN, errors: [], example: {} },
  disconnect_station: { windows: MAIN, errors: [], example: {} },
  get_runtime_info: { windows: MAIN_SETTINGS_DEVELOPER, errors: [], example: {} },
  open_developer_settings_window: {
    windows: MAIN,
    errors: ["Only the main window can open developer settings"],
    example: {},
  },
  open_settings_window: {
    windows: MAIN,
    errors: ["Only the main window can open settings", "Main webview closed"],
    example: { section: "general" },
  },
  open_eew_test_window: { windows: MAIN, errors: ["Only the main window can open the EEW test tool"], example: {} },
  focus_eew_test_map: { windows: MAIN, errors: ["Only the main window can focus the test map"], example: {} },
  get_desktop_wallpaper_identity: { windows: MAIN_SETTINGS, errors: [], example: {} },
  get_desktop_wallpaper: {
    windows: MAIN_SETTINGS_LIGHTWEIGHT,
    errors: ["无法授权当前壁纸文件", "桌面壁纸只能在 Windows 客户端中读取。"],
    example: {},
  },
  get_app_memory_usage: { windows: MAIN_SETTINGS, errors: ["当前预览环境不支持内存统计"], example: {} },
  hide_main_window: { windows: MAIN, errors: ["main window is unavailable"], example: {} },
  get_background_mode_status: { windows: MAIN_SETTINGS, errors: [], example: {} },
  run_lightweight_mode_test: {
    windows: MAIN_SETTINGS,
    errors: [],
    example: { appearance: exampleAppearance, minimumMagnitude: 0 },
  },
  request_main_window_close: { windows: MAIN, errors: [], example: {} },
  request_balanced_memory_standby: { windows: MAIN, errors: [], example: {} },
  quit_application: { windows: MAIN, errors: [], example: {} },
  clear_local_app_data: { windows: MAIN, errors: [], example: {} },
  load_account_session_token: {
    windows: MAIN,
    errors: [
      "该窗口无权访问账号凭据",
      "系统中保存的账号凭据无效，请重新登录",
      "无法读取系统账号凭据，请检查系统凭据服务",
      "无法打开系统凭据存储",
    ],
    example: {},
  },
  save_account_session_token: {
    windows: MAIN,
    errors: ["该窗口无权访问账号凭据", "账号凭据格式无效", "无法保存系统账号凭据"],
    example: { token: "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE" },
  },
  clear_account_session_token: {
    windows: MAIN,
    errors: ["该窗口无权访问账号凭据", "无法清除系统账号凭据"],
    example: {},
  },
  restart_application: { windows: MAIN, errors: [], example: {} },
  reveal_main_window_for_alert: { windows: MAIN, errors: ["main window is unavailable"], example: {} },
  set_autostart_enabled: { windows: MAIN_SETTINGS, errors: [], example: { enabled: false } },
  set_lightweight_mode: {
    windows: MAIN_SETTINGS,
    errors: [],
    example: { enabled: false, appearance: exampleAppearance, minimumMagnitude: 0 },
  },
  exit_lightweight_mode: { windows: LIGHTWEIGHT, errors: ["返回应用失败，请重试"], example: {} },
  show_lightweight_notification: {
    windows: MAIN_SETTINGS_LIGHTWEIGHT,
    errors: ["permission-denied"],
    example: { title: "雀维天气", body: "通知测试" },
  },
  notify_eew: {
    windows: MAIN,
    errors: [],
    example: {
      notice: {
        source: "self-detected",
        eventId: "quorvel-self:8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d",
        revision: 1,
        issuedAt: 1765700000000,
        status: "update",
        title: "雀维天气 · EEW",
        body: "自动测定 第1报\n东京都 M4.2",
        isTest: false,
        expiresAt: null,
      },
    },
  },
  self_detected_history: { windows: MAIN, errors: [], example: {} },
  get_network_time: { windows: MAIN_SETTINGS_DEVELOPER, errors: [], example: {} },
  get_station_metadata: { windows: MAIN, errors: [], example: {} },
  get_station_reading: { windows: MAIN, errors: [], example: {} },
  get_station_waveform: { windows: MAIN, errors: [], example: {} },
  get_station_waveform_blocks: { windows: MAIN, errors: [], example: { afterSequence: 0 } },
  decode_qwr_miniseed: {
    windows: MAIN,
    errors: [
      "miniSEED 回放需要桌面端的本地解码器。",
      "miniSEED input exceeds local replay limit",
      "empty miniSEED file",
      "invalid miniSEED length",
      "invalid record size",
      "truncated miniSEED record",
      "too many miniSEED samples",
      "station XML too large",
      "station XML identity does not match replay metadata",
      "unsupported channel or mismatched miniSEED station identity",
    ],
    example: { files: [[0, 0, 0]], xml: "<seiscomp/>", network: "AM", station: "R0000", location: "00" },
  },
  compute_srev_hyp: {
    windows: MAIN,
    errors: [],
    example: {
      input: {
        stations: [
          { longitude: 139.7, latitude: 35.7, onsetAt: 1765700000000, weight: 1 },
          { longitude: 140.1, latitude: 36.0, onsetAt: 1765700002000, weight: 1 },
          { longitude: 139.2, latitude: 35.3, onsetAt: 1765700003000, weight: 1 },
          { longitude: 140.5, latitude: 35.5, onsetAt: null, weight: null },
        ],
        detectedCount: 3,
        extent: 60,
        frameAt: 1765700004000,
        previous: null,
      },
    },
  },
  import_station_metadata: { windows: MAIN, errors: [], example: { fileName: "station.xml", xml: "<seiscomp/>" } },
  ingest_station_reactions: {
    windows: MAIN,
    errors: ["station reaction batch too large"],
    example: { samples: [], observedAt: 1765700000000 },
  },
  reset_station_reactions: { windows: MAIN, errors: [], example: {} },
  select_station: { windows: MAIN, errors: [], example: { station: exampleStation } },
  select_seedlink_source: { windows: MAIN, errors: [], example: { host: "127.0.0.1", port: 18000 } },
  sync_network_time: { windows: MAIN_SETTINGS_DEVELOPER, errors: [], example: { strategy: "auto", force: false } },
  set_debug_logging: {
    windows: MAIN,
    errors: ["unable to locate log directory: ", "unable to prepare log directory: "],
    example: { enabled: false },
  },
  load_app_preferences: { windows: MAIN_SETTINGS, errors: [], example: {} },
  save_app_preferences: {
    windows: MAIN,
    errors: [],
    example: { preferences: { schemaVersion: 1, ui: { locale: "zh-CN" } } },
  },
};

export const commandNames = Object.keys(commandTable) as CommandName[];
