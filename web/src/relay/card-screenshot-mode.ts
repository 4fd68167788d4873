// The developer preview's screenshot mode as the EEW cards see it: while on,
// the cards hide their "test" marks.
import { ref } from "vue";

export const eewCardScreenshotMode = ref(false);
