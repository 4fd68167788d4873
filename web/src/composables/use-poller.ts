// A component's poller (platform/poller.ts): started when the component is
// mounted, stopped when it unmounts.
import { onMounted, onScopeDispose } from "vue";
import { createPoller, type Poller, type PollerOptions, type PollRun } from "@/platform/poller";

export function usePoller(run: PollRun, options: PollerOptions): Poller {
  const poller = createPoller(run, options);
  onMounted(() => poller.start());
  onScopeDispose(() => poller.stop());
  return poller;
}
