// Every name under which the front end keeps something in the browser: local
// and session storage keys, IndexedDB databases, and the window events and
// broadcast channels pages use to tell each other about stored changes. Each
// owner imports its names from here, so no two parts can pick the same name by
// accident and the whole footprint (for clearing local data) is in one place.
//
// Keys are versioned by their name; a new format gets a new name. The map and
// FFT libraries keep a few keys of their own, which are not listed here.

export const LOCAL_STORAGE = {
  // The app preferences record (Web Preview only; the desktop keeps it encrypted).
  appPreferences: "quorvel.app-preferences.v1",
  // Legacy: read once for the first start's record, removed after every save.
  legacyWeatherPreferences: "quorvel.weather-preferences.v1",
  legacyRemoteWeatherPreferences: "quorvel.weather-preferences.remote.v1",
  legacyWeatherAlertsCollapsed: "quorvel.weather-alerts-collapsed",
  legacyPinnedLongTermGroups: "quorvel.dashboard.pinned-long-term-groups",
  // First-run quick start.
  quickStartCompleted: "quorvel.quick-start.completed.v1",
  // Account.
  accountCredentialRevoked: "quorvel.account.credential-revoked.v1",
  // A legacy local copy of the session token: moved to the session or credential store and removed.
  accountSessionToken: "quorvel.account.session-token.v1",
  // Imported themes.
  qwtnLibrary: "quorvel.qwtn-library.v1",
  // Greeting card quote.
  hitokoto: "quorvel.hitokoto.v1",
  // Announcements read.
  publicAnnouncementsRead: "quorvel.public-announcements.read.v1",
  // Start-up animation.
  startupCatLastLaunch: "quorvel.startup.cat-last-launch.v1",
  // Disaster pages' settings.
  earthquakePreferences: "quorvel.earthquake-preferences.v1",
  weatherHazardPreferences: "quorvel.weather-hazard-preferences.v1",
  oceanHazardPreferences: "quorvel.ocean-hazard-preferences.v1",
  // Earthquake page guide.
  geologicalGuideCompleted: "quorvel.geological-guide.completed.v1",
  // Intelligence page.
  intelligenceSession: "quorvel.intelligence.session.v1",
  intelligenceContext: "quorvel.intelligence.context.v1",
  // Site amplification cache.
  globalVs30: "quorvel.global-vs30.v1",
  jshisSite: "quorvel.jshis-site-v4",
  // Replay alignment editor (and its "-archive-<sha256>" copies).
  wenchuanManualAlignments: "quorvel-wenchuan-manual-alignments-v1",
  // Rainfall page's developer tuning.
  mistloomTuning: "ml-tuning",
  mistloomQuality: "ml-quality",
  mistloomFeatures: "ml-features",
  mistloomGlobalTheme: "ml-global-theme-v1",
} as const;

// Account: whether cloud sync is on for one user.
export function accountCloudSyncEnabledKey(userId: string): string {
  return `quorvel.account.cloud-sync-enabled.${userId}`;
}

// A copy of the replay alignments kept for one archive.
export function wenchuanAlignmentArchiveKey(sha256: string): string {
  return `${LOCAL_STORAGE.wenchuanManualAlignments}-archive-${sha256}`;
}

export const LEGACY_PREFERENCE_KEYS = [
  LOCAL_STORAGE.legacyWeatherPreferences,
  LOCAL_STORAGE.legacyRemoteWeatherPreferences,
  LOCAL_STORAGE.legacyWeatherAlertsCollapsed,
  LOCAL_STORAGE.legacyPinnedLongTermGroups,
] as const;

export const SESSION_STORAGE = {
  // The account token in Web Preview.
  accountSessionToken: "quorvel.account.session-token.v1",
  // The main window's last route outside settings.
  lastMainRoute: "quorvel.last-main-route.v1",
  // Observation map camera.
  observationMapCamera: "quorvel.observation-map-camera.v1",
} as const;

// Scroll position of one route, kept across standby.
export function standbyScrollKey(route: string): string {
  return `quorvel:standby-scroll:${route}`;
}

export const INDEXED_DB = {
  accountAvatars: { name: "quorvel-account-avatars", store: "avatars" },
  customWallpaper: { name: "quorvel-custom-wallpaper", store: "wallpapers", entry: "active" },
  replayPackages: { name: "quorvel-replay-packages", store: "packages" },
  earthquakeReplay: { name: "quorvel-earthquake-replay" },
  // Web Preview: the last text written under each localStorage key (see storage-handoff.ts).
  storageHandoff: { name: "quorvel-storage-handoff", store: "written" },
} as const;

// Offline replay scratch databases (stale ones are deleted).
export const REPLAY_BUFFER_DATABASE_PREFIX = "quorvel-replay-buffer-";
export function replayBufferDatabaseName(uuid: string): string {
  return `${REPLAY_BUFFER_DATABASE_PREFIX}${uuid}`;
}

// Window events about stored state.
export const UI_PREFERENCES_CHANGED_EVENT = "quorvel:ui-preferences-changed";
export const EXPERIENCE_REVOKED_EVENT = "quorvel:experience-revoked";
export const EXPERIENCE_RESUMED_EVENT = "quorvel:experience-resumed";
// Asks the main window to offer the first-run quick start again.
export const QUICK_START_PREVIEW_EVENT = "quorvel:quick-start-preview";
// The broadcast channel that carries "stop" and "resume" of experience reporting to every page.
export const EXPERIENCE_REVOKED_CHANNEL = "quorvel:experience-revoked";
// A replay package was saved or removed: the scenario id, as a window event and
// on the broadcast channel of the same name.
export const QWR_CHANGED_EVENT = "quorvel:qwr-changed";
export const QWR_CHANGED_CHANNEL = "quorvel:qwr-changed";
