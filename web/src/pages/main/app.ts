import { installDebugCapture } from "@/diagnostics/debug-capture";
import { reportVueError } from "@/diagnostics/experience-reports";
import { isDesktopApp } from "@/platform/bridge";
import { installFrameLimiter } from "@/platform/frame-limiter";
import { startNetworkClock, syncNetworkClock } from "@/platform/network-clock";
import { answerNetworkClockSelfTestCalls } from "@/platform/network-clock-self-test";
import { answerAudioSelfTestCalls } from "@/eew/audio-self-test";
import { answerSpeechSelfTestCalls } from "@/eew/speech/speech-self-test";
import { answerStationWorkerSelfTestCalls } from "@/workers/station-worker-self-test";
import { answerHypocentreSelfTestCalls } from "@/workers/hypocentre-self-test";
import { answerSelfSensingReportSelfTestCalls, answerSelfSensingSelfTestCalls } from "@/pages/main/self-sensing-self-test";
import { answerReplaySelfTestCalls } from "@/replay/qwr-self-test";
import { installLiveReplayRecorder } from "@/replay/live-recorder-install";
import { answerEewTestToolSelfTestCalls } from "@/pages/main/eew-test-tool-self-test";
import { answerSelfTestCalls } from "@/platform/self-test";
import { startTextTables } from "@/preferences/locale-start";
import { setWindowRole } from "@/platform/window-role";
import { answerPreferenceSelfTestCalls } from "@/preferences/preferences-self-test";
import { configureUiPreferenceHooks } from "@/preferences/ui-preference-hooks";
import { applyDefaultUiPreferences, initializeUiPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import { startDeveloperRelayMain } from "@/relay/developer-relay-main";
import { startSettingsRelayMain } from "@/relay/settings-relay-main";
import { preloadTravelTimeTablesWhenIdle, whenIdle } from "@/seismic/travel-time-readiness";
import { warmEewCues } from "@/eew/eew-cue-player";
import { useAttentionStore } from "@/stores/attention";
import { setDashboardProviders } from "@/stores/dashboard-providers";
import { developerHomeSample } from "@/pages/main/home/developer-home-sample";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import { startThemeRuntime } from "@/theme/theme-runtime";
import App from "./App.vue";
import { installationUsedBefore } from "@/setup/first-run-check";
import { lastMainRoute } from "../../components/shell/last-route";
import { createMainRouter } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("main");
installDebugCapture();
startTextTables();
configureUiPreferenceHooks({ syncNetworkClock });
startThemeRuntime();
// What this window receives is kept for replays of the last day.
installLiveReplayRecorder();
if (isDesktopApp()) {
  answerSelfTestCalls();
  answerPreferenceSelfTestCalls();
  answerNetworkClockSelfTestCalls();
  answerAudioSelfTestCalls();
  answerSpeechSelfTestCalls();
  answerStationWorkerSelfTestCalls();
  answerHypocentreSelfTestCalls();
  answerSelfSensingSelfTestCalls();
  answerSelfSensingReportSelfTestCalls();
  answerReplaySelfTestCalls();
  answerEewTestToolSelfTestCalls();
}

// 1. Whether this installation was used before; 2. once that settled, the
// interface settings (a record that cannot be read leaves the page on its
// defaults) and the network clock with their strategy ("auto" without them).
// The application mounts without waiting for either.
void installationUsedBefore().finally(() => {
  initializeUiPreferences().then(
    () => startNetworkClock(useUiPreferences().preferences.networkTimeStrategy),
    (reason: unknown) => {
      console.warn("App preferences not loaded:", reason instanceof Error ? reason.message : reason);
      applyDefaultUiPreferences();
      startNetworkClock("auto");
    },
  );
});

// 3. Low-performance mode holds the page's animation frames to 60 a second.
const uiPreferences = useUiPreferences().preferences;
installFrameLimiter(() => uiPreferences.lowPerformanceMode);

// Loaded again without a route (back from standby): the page returns to the
// route it showed, and the shell to its scroll position.
if (location.hash === "" || location.hash === "#") history.replaceState(history.state, "", `#${lastMainRoute()}`);

const pinia = createPinia();
// The developer previews and screenshot mode of the home page.
setDashboardProviders({ sample: developerHomeSample(pinia) });
const attention = useAttentionStore(pinia);
const router = createMainRouter(undefined, { onRouteChanged: (path) => attention.routeChanged(path) });
const app = createApp(App);
app.config.errorHandler = reportVueError;
app.use(pinia).use(router).mount("#app");
// The first warning needs its arrival times at once: the tables come in at idle.
preloadTravelTimeTablesWhenIdle();
// So do the alert sounds: every cue is loaded (and decoded where the page decodes) before any warning.
whenIdle(warmEewCues);
// The settings and developer windows show and change this window's state.
startSettingsRelayMain({ pinia, router });
startDeveloperRelayMain({ pinia, router });
