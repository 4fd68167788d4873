// The Wenchuan scene on the earthquake page: started through the self-sensing
// runtime's HYP replay (which loads the scene with the stored alignments),
// paused, restarted, stopped; the alignment editor's material is read from
// the same package when the editor opens.
//
// Contract: the scene is "on" from a start until a stop, also while it loads
// or after it failed (the panel then shows the failure); a start overtaken by
// a newer start or a stop ends without effect. Unloading the Wenchuan package
// stops it, and a scene the runtime ended elsewhere (shut down) is left too.

import { computed, onScopeDispose, ref, shallowRef, watch } from "vue";
import { failureText } from "@/platform/transfer-failure";
import { translateText } from "@/i18n/text-tables";
import { requireReplayPackage } from "@/replay/qwr-library";
import { registerQwrUnloadHook } from "@/replay/qwr-unload";
import type { QwrPackage } from "@/replay/qwr-package";
import type { WenchuanScene } from "@/replay/qwr-wenchuan";
import { setHypReplayPaused, startHypReplay, stopHypReplay } from "@/self-sensing/self-sensing";
import { hypState } from "@/self-sensing/state";
import { ALIGNMENT_TEXTS, loadAlignmentIndex, loadAlignmentWaveform, type AlignmentIndex, type AlignmentRecord } from "./wenchuan-alignments";
import { WENCHUAN_SCENARIO, loadWenchuanScene } from "./wenchuan-scene";

interface WenchuanEditorMaterial {
  index: AlignmentIndex;
  loadWaveform(record: AlignmentRecord): Promise<Float64Array>;
}

interface WenchuanSceneOptions {
  // Runs first on every start: the page leaves other modes.
  beforeStart(): void;
  loadPackage?: () => Promise<QwrPackage>;
}

export function useWenchuanScene(options: WenchuanSceneOptions) {
  const loadPackage = options.loadPackage ?? (() => requireReplayPackage(WENCHUAN_SCENARIO));
  const on = ref(false);
  const loading = ref(false);
  const error = ref<string | null>(null);
  const editor = shallowRef<WenchuanEditorMaterial | null>(null);
  const editorError = ref<string | null>(null);
  let serial = 0;

  const scene = computed<WenchuanScene | null>(() => (hypState.replay.scenario === WENCHUAN_SCENARIO ? hypState.wenchuanScene.value : null));
  const active = computed(() => on.value || scene.value !== null);
  const time = computed(() => (scene.value ? hypState.replay.time : null));
  const paused = computed(() => hypState.replay.paused);
  const ended = computed(() => scene.value !== null && time.value !== null && time.value >= scene.value.end);

  async function start(): Promise<void> {
    options.beforeStart();
    const mine = ++serial;
    on.value = true;
    loading.value = true;
    error.value = null;
    try {
      await startHypReplay(WENCHUAN_SCENARIO, async () => loadWenchuanScene(await loadPackage()));
    } catch (reason) {
      if (mine === serial) error.value = failureText(reason) ?? ALIGNMENT_TEXTS.waveform;
    } finally {
      if (mine === serial) loading.value = false;
    }
  }

  function stop(): void {
    serial += 1;
    on.value = false;
    loading.value = false;
    error.value = null;
    editor.value = null;
    stopHypReplay();
  }

  const setPaused = (next: boolean) => setHypReplayPaused(next);

  onScopeDispose(
    registerQwrUnloadHook((scenario) => {
      if (scenario === WENCHUAN_SCENARIO && on.value) stop();
    }),
  );
  watch(
    () => hypState.wenchuanScene.value,
    (now, before) => {
      if (before && !now && !loading.value) stop();
    },
  );

  // Pauses the scene and opens the editor on the package's alignment material.
  async function openEditor(): Promise<void> {
    setPaused(true);
    editorError.value = null;
    try {
      const pkg = await loadPackage();
      const index = await loadAlignmentIndex(pkg);
      if (!index) {
        editorError.value = translateText("wenchuan.noMaterial");
        return;
      }
      editor.value = { index, loadWaveform: (record) => loadAlignmentWaveform(pkg, record) };
    } catch (reason) {
      editorError.value = failureText(reason) ?? ALIGNMENT_TEXTS.waveform;
    }
  }

  const closeEditor = () => (editor.value = null);

  // Applying closes the editor and starts the scene afresh with the new picks.
  async function applyEditor(): Promise<void> {
    editor.value = null;
    await start();
  }

  return { active, scene, time, paused, ended, loading, error, editor, editorError, start, stop, setPaused, openEditor, closeEditor, applyEditor };
}

export type WenchuanSceneState = ReturnType<typeof useWenchuanScene>;
