import { describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { useAccountStore } from "@/stores/account";
import QuickStartAccountStep from "./QuickStartAccountStep.vue";

function openStep(login: (email: string, password: string) => Promise<void>) {
  const pinia = createPinia();
  setActivePinia(pinia);
  const account = useAccountStore();
  const spy = vi.spyOn(account, "login").mockImplementation(login as never);
  const step = mount(QuickStartAccountStep, { global: { plugins: [pinia], stubs: { PasswordRecoveryDialog: true } }, attachTo: document.body });
  return { step, spy };
}

describe("QuickStartAccountStep", () => {
  it.each([
    ["is refused", () => Promise.reject(new Error("wrong password"))],
    ["works", () => Promise.resolve()],
  ])("empties the password after an attempt that %s", async (outcome, login) => {
    const { step, spy } = openStep(login);
    const submit = step.get("[data-action=quick-start-login]");
    expect(submit.attributes("disabled")).toBe("");
    await step.get("[data-field=accept]").setValue(true);
    expect(submit.attributes("disabled")).toBeUndefined();
    await step.get("[data-field=email]").setValue(" user@example.com ");
    await step.get("[data-field=password]").setValue("correct horse");
    await step.get("form").trigger("submit");
    await vi.waitFor(() => expect(spy).toHaveBeenCalledWith("user@example.com", "correct horse"));
    await vi.waitFor(() => expect((step.get("[data-field=password]").element as HTMLInputElement).value).toBe(""));
    await vi.waitFor(() => expect(step.find("[role=alert]").exists()).toBe(outcome === "is refused"));
    step.unmount();
  });

  it("sends no password outside 8 to 128 characters, and empties it", async () => {
    const { step, spy } = openStep(() => Promise.resolve());
    await step.get("[data-field=accept]").setValue(true);
    await step.get("[data-field=email]").setValue("user@example.com");
    await step.get("[data-field=password]").setValue("short");
    await step.get("form").trigger("submit");
    expect(spy).not.toHaveBeenCalled();
    expect(step.find("[role=alert]").exists()).toBe(true);
    expect((step.get("[data-field=password]").element as HTMLInputElement).value).toBe("");
    expect(step.get("[data-field=email]").attributes("maxlength")).toBe("254");
    expect(step.get("[data-field=password]").attributes("maxlength")).toBe("128");
    step.unmount();
  });
});
