// The interface languages and the choice of a language from the browser's.

// Languages that have a text table; "zh-CN" is built in, the others load on first use.
export const tableLocales = ["zh-CN", "zh-TW", "en", "ja"] as const;
export type TableLocale = (typeof tableLocales)[number];

// What a user can choose: the table languages and English in the Standard Galactic alphabet.
export const interfaceLocales = [...tableLocales, "en-x-sga"] as const;
export type InterfaceLocale = (typeof interfaceLocales)[number];

const traditionalChinese = /^zh-(tw|hk|mo|hant)(-|$)/;

function localeOfTag(tag: string): TableLocale | null {
  const lower = tag.toLowerCase();
  if (traditionalChinese.test(lower)) return "zh-TW";
  if (lower.startsWith("zh")) return "zh-CN";
  if (lower.startsWith("en")) return "en";
  if (lower.startsWith("ja")) return "ja";
  return null;
}

// The first of the browser's preferred languages that has a table; simplified Chinese otherwise.
export function detectBrowserLocale(
  languages: readonly string[] = typeof navigator === "undefined" ? [] : navigator.languages,
): TableLocale {
  for (const tag of languages) {
    const locale = localeOfTag(tag);
    if (locale) return locale;
  }
  return "zh-CN";
}
