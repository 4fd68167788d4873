// The shell's intelligence glow: every question the intelligence page sends
// opens an activation, closed when its answer ends (closing twice counts
// once); the glow shows while at least one is open.

import { defineStore } from "pinia";
import { computed, ref } from "vue";

export const useIntelligenceActivationStore = defineStore("intelligence-activation", () => {
  const open = ref(0);
  const active = computed(() => open.value > 0);

  function activate(): () => void {
    open.value += 1;
    let closed = false;
    return () => {
      if (closed) return;
      closed = true;
      open.value -= 1;
    };
  }

  return { active, activate };
});
