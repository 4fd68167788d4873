import { afterEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import { mount, type VueWrapper } from "@vue/test-utils";
import { translateText } from "@/i18n/text-tables";
import FirstRunGuide, { type GuideStep } from "./FirstRunGuide.vue";

// A step list of the page's own, with a slow or failing preparation where asked.
function stepsOf(prepares: Array<GuideStep["prepare"]>): GuideStep[] {
  return prepares.map((prepare, at) => ({
    selector: `#target-${at}`,
    eyebrow: `STEP ${at + 1}`,
    title: `Step ${at + 1}`,
    description: `About step ${at + 1}`,
    placement: "right",
    prepare,
  }));
}

let guide: VueWrapper | null = null;
let opener: HTMLButtonElement | null = null;

async function openGuide(steps: GuideStep[]) {
  opener = document.createElement("button");
  opener.textContent = "open";
  document.body.append(opener);
  opener.focus();
  guide = mount(FirstRunGuide, { props: { steps }, attachTo: document.body });
  await vi.waitFor(() => expect(guide!.find("[data-guide-card]").exists()).toBe(true));
  return guide;
}

afterEach(() => {
  guide?.unmount();
  guide = null;
  opener?.remove();
  opener = null;
});

describe("FirstRunGuide", () => {
  it("keeps the card busy while a step prepares, and stays on the old step when it fails", async () => {
    let refuse: (reason: Error) => void = () => undefined;
    const wizard = await openGuide(stepsOf([undefined, () => new Promise<void>((_, reject) => (refuse = reject))]));
    await wizard.get("[data-action=next]").trigger("click");
    await nextTick();
    expect(wizard.get("[data-guide-card]").attributes("aria-busy")).toBe("true");
    expect(wizard.get("[data-action=next]").attributes("disabled")).toBe("");
    expect(wizard.get("[data-action=back]").attributes("disabled")).toBe("");

    refuse(new Error("view did not open"));
    await vi.waitFor(() => expect(wizard.find("[role=alert]").exists()).toBe(true));
    expect(wizard.get("[role=alert]").text()).toBe(translateText("guide.loadFailed"));
    expect(wizard.get(".guide").attributes("data-guide-step")).toBe("1");
    expect(wizard.get("[data-guide-card]").attributes("aria-busy")).toBe("false");
    expect(wizard.get("[data-action=next]").attributes("disabled")).toBeUndefined();
  });

  it("ends on Escape and gives the focus back to the element that had it", async () => {
    const wizard = await openGuide(stepsOf([undefined, undefined]));
    expect(wizard.get(".guide").attributes("aria-modal")).toBe("true");
    expect(wizard.get(".guide").attributes("aria-label")).toBe("Step 1");
    await wizard.get(".guide").trigger("keydown", { key: "Escape" });
    expect(wizard.emitted("complete")).toHaveLength(1);
    // The page closes the tour on "complete".
    wizard.unmount();
    guide = null;
    expect(document.activeElement).toBe(opener);
  });
});
