// Whether the first-run tour is showing the home page: while it runs the
// weather tile shows sample weather, so the tour never waits on a network.
import { ref } from "vue";

export const homeTourRunning = ref(false);
