// The lightweight EEW page: one warning card from the address, one sound, a
// countdown to the S wave at the user's location, and closing on time. No Vue
// application and no map.

import { startTextTables } from "@/preferences/locale-start";
import { currentLocale, loadLocale, STANDARD_GALACTIC_CLASS, STANDARD_GALACTIC_LOCALE } from "@/i18n/text-tables";
import { closeWindow, isDesktopApp } from "@/platform/bridge";
import { exitLightweightMode } from "@/platform/native";
import { networkNow } from "@/platform/network-clock";
import { setWindowRole } from "@/platform/window-role";
import { getAppPreferences } from "@/preferences/app-preferences";
import { createAppAudio, type AppAudio } from "@/eew/app-audio";
import { watchEpicenterScroll } from "@/eew/epicenter-scroll";
import {
  estimateLocalArrival,
  loadArrivalThresholds,
  arrivalThresholdFor,
  loadTravelTimeTables,
  withLocalDisplayWindow,
  type GeoPoint,
} from "@/seismic/eew-intensity-estimate";
import { translateText } from "@/i18n/text-tables";
import "./lightweight-eew.css";
import { decodePayload, payloadParameter, type LightweightPayload } from "./payload";
import {
  arrivalEvent,
  arrivalLine,
  baseClosingTime,
  shouldClose,
  soundFile,
  SOUND_URLS,
  soundVolume,
  targetScale,
} from "./lightweight-rules";
import { renderLightweightCard } from "./lightweight-view";
import { loadCardWallpaper, type WallpaperImage } from "./lightweight-wallpaper";

export const TICK_MS = 1_000;

// Before anything else runs: the command wrappers relay by it.
setWindowRole("lightweight-eew");
startTextTables({ titleKey: "app.lightweightTitle" });

interface UserSettings {
  location: GeoPoint | null;
  threshold: string;
}

// The user's place and language marker: on the desktop from the payload (the
// back end reads the stored preferences for this window), in Web Preview from
// the preferences themselves. The threshold is the earthquake preferences'.
async function readUserSettings(payload: LightweightPayload): Promise<UserSettings> {
  const threshold = arrivalThresholdFor(loadArrivalThresholds(), targetScale(payload));
  if (isDesktopApp()) {
    markStandardGalactic(payload.interfaceLocale);
    return { location: payload.userLocation, threshold };
  }
  const preferences = await getAppPreferences();
  markStandardGalactic(preferences.ui.locale);
  return { location: preferences.ui.userMapLocation ?? null, threshold };
}

function markStandardGalactic(locale: string | null | undefined): void {
  if (locale === STANDARD_GALACTIC_LOCALE) document.documentElement.classList.add(STANDARD_GALACTIC_CLASS);
}

async function applyLanguage(payload: LightweightPayload): Promise<void> {
  try {
    await loadLocale(payload.locale);
  } catch {
    await loadLocale("zh-CN").catch(() => {});
  }
}

function playSound(payload: LightweightPayload): AppAudio | null {
  const file = soundFile(payload, networkNow());
  if (!file) return null;
  const audio = createAppAudio(SOUND_URLS[file]);
  audio.volume = soundVolume(payload);
  audio.play().catch(() => {});
  return audio;
}

async function start(): Promise<void> {
  const root = document.getElementById("lightweight-eew");
  if (!root) return;
  const encoded = payloadParameter(location.search);
  await applyLanguage(decodePayload(encoded));
  // Read again so that the defaults come in the page's language.
  const payload = decodePayload(encoded);
  document.documentElement.dataset.colorMode = payload.wallpaperDynamic ? "color" : payload.theme;

  const view = renderLightweightCard(root, payload, currentLocale.value);
  const stopScroll = watchEpicenterScroll(view.epicenterBox, view.epicenterText);
  const audio = playSound(payload);
  let wallpaper: WallpaperImage | null = null;
  let unloaded = false;
  void loadCardWallpaper(payload).then((image) => {
    if (!image) return;
    if (unloaded) return image.release();
    wallpaper = image;
    view.card.style.backgroundImage = `url("${image.url.replace(/"/g, "%22")}")`;
    view.card.classList.add("has-wallpaper");
  });

  let closingAt = baseClosingTime(payload, networkNow());
  let settings: UserSettings | null = null;
  const event = arrivalEvent(payload, networkNow());
  if (event) {
    void loadTravelTimeTables();
    readUserSettings(payload).then(
      (read) => {
        settings = read;
        tick();
      },
      (reason: unknown) => console.warn("Lightweight preferences not read", reason),
    );
  } else {
    void readUserSettings(payload).catch(() => {});
  }

  let closing = false;
  const close = async () => {
    if (closing) return;
    closing = true;
    try {
      await closeWindow();
    } catch {
      closing = false;
      view.alertLine.textContent = translateText("lightweight.closeFailed");
    }
  };

  function tick(): void {
    const now = networkNow();
    if (event && settings) {
      const scale = targetScale(payload);
      const current = arrivalEvent(payload, now) ?? event;
      const arrival = estimateLocalArrival(current, settings.location, scale);
      const windowed = withLocalDisplayWindow(current, settings.location, scale, settings.threshold);
      if (typeof windowed.localDisplayUntil === "number") closingAt = windowed.localDisplayUntil;
      if (arrival) view.arrival.textContent = arrivalLine(arrival.sArrivalAt, now);
    }
    if (shouldClose(payload, closingAt, now)) void close();
  }
  const timer = window.setInterval(tick, TICK_MS);

  const onKey = (keyEvent: KeyboardEvent) => {
    if (keyEvent.key === "Escape") void close();
  };
  window.addEventListener("keydown", onKey);
  view.closeButton.addEventListener("click", () => void close());
  view.openButton.addEventListener("click", async () => {
    view.openButton.disabled = true;
    try {
      await exitLightweightMode();
      await close();
    } catch {
      view.alertLine.textContent = translateText("lightweight.exitFailed");
    } finally {
      view.openButton.disabled = false;
    }
  });

  window.addEventListener(
    "pagehide",
    () => {
      unloaded = true;
      window.clearInterval(timer);
      stopScroll();
      window.removeEventListener("keydown", onKey);
      audio?.pause();
      audio?.removeAttribute("src");
      wallpaper?.release();
      wallpaper = null;
    },
    { once: true },
  );
  tick();
  root.dataset.ready = "true";
}

void start();
