// A page for the browser tests only: the Wenchuan alignment editor and the
// scene's panel on the synthetic Wenchuan package, read through the real
// package reader and the real scene loader.

import { computed, createApp, h, ref, shallowRef } from "vue";
import WenchuanAlignmentEditor from "@/pages/main/views/earthquake/wenchuan/WenchuanAlignmentEditor.vue";
import WenchuanReplayPanel from "@/pages/main/views/earthquake/wenchuan/WenchuanReplayPanel.vue";
import type { WenchuanSceneState } from "@/pages/main/views/earthquake/wenchuan/use-wenchuan-scene";
import { loadAlignmentIndex, loadAlignmentWaveform, type AlignmentRecord } from "@/pages/main/views/earthquake/wenchuan/wenchuan-alignments";
import { FIXTURE_T0, wenchuanFixture, wenchuanFixturePackage } from "@/pages/main/views/earthquake/wenchuan/wenchuan-fixture";
import { loadWenchuanScene } from "@/pages/main/views/earthquake/wenchuan/wenchuan-scene";
import { openQwrPackage, type QwrPackage } from "@/replay/qwr-package";
import type { WenchuanScene } from "@/replay/qwr-wenchuan";

const view = document.getElementById("page-view")!;
view.style.cssText = "position:absolute;inset:0;background:#0b1118;color:#e3e7ec;font-family:sans-serif";

async function fixturePackage(): Promise<QwrPackage> {
  const bytes = await wenchuanFixturePackage(await wenchuanFixture());
  return openQwrPackage(new File([bytes], "wenchuan.qwr"));
}

// The editor over the fixture; `failRecord` makes that record's read fail.
async function mountEditor(failRecord = "") {
  const pkg = await fixturePackage();
  const index = (await loadAlignmentIndex(pkg))!;
  const applied = ref(0);
  const loadWaveform = (record: AlignmentRecord) =>
    record.id === failRecord ? Promise.reject(new Error("波形校验失败")) : loadAlignmentWaveform(pkg, record);
  createApp({
    render: () => h("div", { "data-applied": applied.value }, [h(WenchuanAlignmentEditor, { index, loadWaveform, onApply: () => (applied.value += 1), onClose: () => undefined })]),
  }).mount(view);
}

// The panel at `seconds` after the scene start, with the stored alignments applied.
async function mountPanel(seconds: number) {
  const scene = shallowRef<WenchuanScene | null>(await loadWenchuanScene(await fixturePackage()));
  const time = ref(FIXTURE_T0 + seconds * 1_000);
  const paused = ref(false);
  const state = {
    active: computed(() => true),
    scene: computed(() => scene.value),
    time: computed(() => time.value),
    paused: computed(() => paused.value),
    ended: computed(() => scene.value !== null && time.value >= scene.value.end),
    loading: ref(false),
    error: ref<string | null>(null),
    editor: shallowRef(null),
    editorError: ref<string | null>(null),
    start: async () => undefined,
    stop: () => undefined,
    setPaused: (next: boolean) => (paused.value = next),
    openEditor: async () => undefined,
    closeEditor: () => undefined,
    applyEditor: async () => undefined,
  } as unknown as WenchuanSceneState;
  view.style.width = "360px";
  view.style.overflow = "auto";
  createApp({ render: () => h(WenchuanReplayPanel, { state }) }).mount(view);
}

Object.assign(window, { __wenchuan: { mountEditor, mountPanel } });
document.body.dataset.ready = "true";
