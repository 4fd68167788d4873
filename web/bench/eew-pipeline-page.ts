// Runs inside Chromium: what one `eew` envelope costs the page from the
// channel to the card. Each envelope goes through the map-feed client's channel
// handler (version rule, health, acknowledgement) to the warning pipeline
// (section, held record, cue choice, news) and the card model; a second run
// also lets Vue patch the home card's DOM. The baseline is `JSON.parse` of the
// envelope's text, the least any message costs.
import { createApp, h, nextTick, shallowRef } from "vue";
import { createPinia } from "pinia";
import EewStatusCard from "@/components/EewStatusCard.vue";
import { desktopSectionHandler } from "@/eew/earthquake-warnings";
import { buildEewCardModel, cardSectionOf } from "@/eew/eew-card-model";
import { applyWarningSection, type WarningEffects } from "@/eew/warning-application";
import { parseWolfxEewMessage, WOLFX_ATTRIBUTION, WOLFX_EEW_SOURCE } from "@/eew/wolfx-eew-parser";
import type { EewCardModel, EewCardSection, WarningSection } from "@/eew/warning-types";
import { openMapFeedConsumer } from "@/platform/map-feed-client";
import type { MapFeedEnvelope } from "@/platform/contracts";
import { DEFAULT_ARRIVAL_THRESHOLDS } from "@/seismic/eew-intensity-estimate";
import { publishBenchResult } from "./bench-result";

export interface EewPipelineBenchResult {
  envelopes: number;
  parseUs: number;
  pipelineUs: number;
  domUs: number;
  pipelineRatio: number;
  domRatio: number;
  pipelineShareOfFrame: number;
  domShareOfFrame: number;
  cues: Record<string, number>;
}

const FRAME_BUDGET_US = 1_000_000 / 60;
const ENVELOPES = 2_000;
const ROUNDS = 5;

// A shell bridge of the page's own: one channel, answers at once.
let onChannelMessage: (message: unknown) => void = () => {};
class BenchChannel {
  static next = 1;
  readonly id = BenchChannel.next++;
  onend: (() => void) | null = null;
  constructor(public onmessage: (message: unknown) => void) {
    onChannelMessage = (message) => this.onmessage(message);
  }
  close(): void {}
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
(window as unknown as { __QUORVEL__: unknown }).__QUORVEL__ = {
  invoke: (command: string) => Promise.resolve(command === "subscribe_map_feeds" ? [] : command === "renew_map_feed_subscription" ? true : null),
  Channel: BenchChannel,
};

// Envelope texts of a running JMA warning: reports rise, some turn into warnings.
function envelopeTexts(firstVersion: number): string[] {
  const origin = Date.now() - 10_000;
  const jst = (ms: number) => {
    const text = new Date(ms + 9 * 3_600_000).toISOString();
    return `${text.slice(0, 10).replace(/-/g, "/")} ${text.slice(11, 19)}`;
  };
  const texts: string[] = [];
  for (let i = 0; i < ENVELOPES; i += 1) {
    const record = parseWolfxEewMessage(
      {
        type: "jma_eew",
        EventID: `2026030100000${i % 7}`,
        Serial: 1 + (i % 30),
        AnnouncedTime: jst(origin + 5_000),
        OriginTime: jst(origin),
        Hypocenter: "石川県能登地方",
        Latitude: 37.5,
        Longitude: 137.2,
        Magunitude: 5 + (i % 25) / 10,
        Depth: 10 + (i % 5) * 10,
        MaxIntensity: ["4", "5弱", "5強", "6弱", "6強"][i % 5],
        isWarn: i % 3 === 0,
        isFinal: false,
      },
      Date.now(),
    );
    const section: WarningSection = {
      status: "ready",
      data: record,
      source: { ...WOLFX_EEW_SOURCE },
      attribution: WOLFX_ATTRIBUTION,
      updatedAt: new Date().toISOString(),
      fetchedAt: new Date().toISOString(),
      freshness: "live",
      error: null,
    };
    const envelope: MapFeedEnvelope = {
      source: "eew",
      version: firstVersion + i,
      health: { status: "ready", reason: null, frameTime: null },
      data: section as never,
    };
    texts.push(JSON.stringify(envelope));
  }
  return texts;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function run(): Promise<EewPipelineBenchResult> {
  const pinia = createPinia();
  const card = shallowRef<EewCardModel | null>(null);
  const cardSection = shallowRef<EewCardSection>(cardSectionOf({ ...emptySection() }));
  const host = document.createElement("div");
  host.style.width = "560px";
  document.body.appendChild(host);
  // The home card bound to the pipeline's last state.
  const app = createApp({
    setup: () => () => h(EewStatusCard, { warning: card.value, section: cardSection.value, layout: "overview" }),
  });
  app.use(pinia).mount(host);

  const cues: Record<string, number> = {};
  let stored: WarningSection = emptySection();
  const effects: WarningEffects = {
    now: () => Date.now(),
    displayContext: () => ({ location: null, scale: "jma", thresholds: DEFAULT_ARRIVAL_THRESHOLDS }),
    replayRunning: () => false,
    playCue: (cue) => (cues[cue] = (cues[cue] ?? 0) + 1),
    raiseAttention: () => {},
    revealWindow: () => {},
  };
  let patchDom = false;
  const onSection = (section: WarningSection) => {
    stored = applyWarningSection(stored.data, section, () => {}, effects);
    const model = stored.data ? buildEewCardModel(stored.data) : null;
    const status = cardSectionOf(stored);
    if (patchDom) {
      card.value = model;
      cardSection.value = status;
    }
  };
  openMapFeedConsumer(["eew"], desktopSectionHandler(onSection));
  await new Promise((resolve) => setTimeout(resolve, 50));

  let version = 1;
  const parseTimes: number[] = [];
  const pipelineTimes: number[] = [];
  const domTimes: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const texts = envelopeTexts(version);
    version += ENVELOPES;
    let start = performance.now();
    const envelopes = texts.map((text) => JSON.parse(text) as unknown);
    parseTimes.push(((performance.now() - start) * 1000) / ENVELOPES);

    patchDom = false;
    start = performance.now();
    for (const envelope of envelopes) onChannelMessage(envelope);
    pipelineTimes.push(((performance.now() - start) * 1000) / ENVELOPES);

    const domEnvelopes = envelopeTexts(version).map((text) => JSON.parse(text) as unknown);
    version += ENVELOPES;
    patchDom = true;
    start = performance.now();
    for (const envelope of domEnvelopes) {
      onChannelMessage(envelope);
      await nextTick();
    }
    domTimes.push(((performance.now() - start) * 1000) / ENVELOPES);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  const parseUs = median(parseTimes);
  const pipelineUs = median(pipelineTimes);
  const domUs = median(domTimes);
  if (!host.querySelector(".eew-status-card__marker")) throw new Error("the card was not drawn");
  return {
    envelopes: ENVELOPES * ROUNDS * 2,
    parseUs,
    pipelineUs,
    domUs,
    pipelineRatio: pipelineUs / parseUs,
    domRatio: domUs / parseUs,
    pipelineShareOfFrame: pipelineUs / FRAME_BUDGET_US,
    domShareOfFrame: domUs / FRAME_BUDGET_US,
    cues,
  };
}

function emptySection(): WarningSection {
  return {
    status: "empty",
    data: null,
    source: { ...WOLFX_EEW_SOURCE },
    attribution: WOLFX_ATTRIBUTION,
    updatedAt: null,
    fetchedAt: null,
    freshness: "live",
    error: null,
  };
}

publishBenchResult(run());
