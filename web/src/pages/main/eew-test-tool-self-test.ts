// The desktop self-test's way into the EEW test tool: the program, started in
// its EEW test tool self-test mode, dispatches "quorvel:self-test-eew-test-tool"
// on the main page. The page switches the tool and EEW notifications on, shows
// the earthquake page that hosts the tool and opens the tool's window through
// the back end; the program's own script in that window then generates, ends
// and cancels one event by clicking the tool. The page answers with each state
// the test cards on the map's card stack went through and every cue asked of
// its player, once the stack shows the cancelled event (a cancelled test event
// shows its cancel card for a short while, then leaves the stack).

import { observeEewCues } from "@/eew/eew-cue-player";
import { openEewTestWindow } from "@/platform/native";
import { EEW_NOTIFICATION_SOURCES } from "@/preferences/ui-preferences-record";
import { setUiPreferences } from "@/preferences/ui-preferences";
import { markGeologicalGuideCompleted } from "@/pages/main/views/earthquake/information/geological-guide-steps";

interface EewTestToolSelfTestCall {
  respond(result: unknown): void;
}

const EARTHQUAKE_ROUTE = "#/disasters/earthquake";

// Each card's variant and its texts, one space between two, without the origin
// time, which follows the clock of the run.
function cardState(): string | null {
  const cards = [...document.querySelectorAll<HTMLElement>(".eew-card-stack .eew-status-card")];
  if (cards.length === 0) return null;
  return cards
    .map((card) => {
      const texts: string[] = [];
      const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.parentElement?.closest("time")) continue;
        const text = (node.textContent ?? "").replace(/\s+/g, " ").trim();
        if (text) texts.push(text);
      }
      return `${card.dataset.variant ?? ""}|${texts.join(" ")}`;
    })
    .join("\n");
}

export function answerEewTestToolSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-eew-test-tool", (event) => {
    const call = (event as CustomEvent<EewTestToolSelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    const cues: string[] = [];
    const states: string[] = [];
    // The cards as they were when the cancel cue was asked: the cue comes before
    // the cards render the cancelled event.
    let stateAtCancel: string | null | undefined;
    let answered = false;
    const observer = new MutationObserver(() => look());
    const stopCues = observeEewCues((cue) => {
      cues.push(cue);
      if (cue === "eew-cancel" && stateAtCancel === undefined) stateAtCancel = cardState();
      look();
    });
    function finish(result: unknown): void {
      if (answered) return;
      answered = true;
      observer.disconnect();
      stopCues();
      call.respond(result);
    }
    function look(): void {
      if (answered) return;
      const state = cardState();
      const last = states.at(-1) ?? null;
      if (state !== null && state !== last) states.push(state);
      if (stateAtCancel !== undefined && state !== null && state !== stateAtCancel) finish({ cues, states });
    }
    observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    void (async () => {
      try {
        await setUiPreferences({
          eewTestToolEnabled: true,
          eewNotifications: { enabled: true, sources: [...EEW_NOTIFICATION_SOURCES] },
        });
        // The page's own tutorial would cover the cards the run looks at.
        markGeologicalGuideCompleted();
        location.hash = EARTHQUAKE_ROUTE;
        await openEewTestWindow();
      } catch (error) {
        finish({ error: String(error) });
      }
    })();
  });
}
