// The busy flag and error line of a settings panel's button: one action at a
// time, its own error text when it has one, else the panel's fixed fallback
// text (a text-table key, translated when shown).
//
// Contract: `run(...args)` does nothing and answers undefined while busy;
// otherwise it clears the error, sets `busy`, awaits the action and answers its
// result, or undefined after a failure, whose text goes to `errorText`.
// The program's own failures (`TextError`) show in the page's language; other
// thrown Error messages and thrown strings count as own texts as they are;
// anything else (or an empty text) shows the fallback.
import { computed, ref, type ComputedRef, type Ref } from "vue";
import { translateText, type TextKey } from "@/i18n/text-tables";
import { failureText } from "@/platform/transfer-failure";

interface AsyncAction<Args extends unknown[], Result> {
  busy: Readonly<Ref<boolean>>;
  errorText: ComputedRef<string | null>;
  run(...args: Args): Promise<Result | undefined>;
  clearError(): void;
}

// An action whose failure shows only the panel's fixed text: its own error
// means nothing to a person there (it is logged instead).
export function withFixedFailureText<Args extends unknown[], Result>(
  action: (...args: Args) => Promise<Result>,
): (...args: Args) => Promise<Result> {
  return async (...args: Args) => {
    try {
      return await action(...args);
    } catch (reason) {
      console.warn("Action failed", reason);
      throw null;
    }
  };
}

export function useAsyncAction<Args extends unknown[], Result>(
  action: (...args: Args) => Promise<Result>,
  fallbackKey: TextKey,
): AsyncAction<Args, Result> {
  const busy = ref(false);
  const failure = ref<{ own: string | null } | null>(null);
  const errorText = computed(() => (failure.value ? (failure.value.own ?? translateText(fallbackKey)) : null));
  return {
    busy,
    errorText,
    clearError: () => {
      failure.value = null;
    },
    async run(...args: Args) {
      if (busy.value) return undefined;
      busy.value = true;
      failure.value = null;
      try {
        return await action(...args);
      } catch (reason) {
        failure.value = { own: failureText(reason) };
        return undefined;
      } finally {
        busy.value = false;
      }
    },
  };
}
