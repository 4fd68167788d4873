// The part of the lunar calendar library the home page uses (it ships no types).
declare module "lunar-javascript" {
  export interface Lunar {
    // Negative for a leap month.
    getMonth(): number;
    getDay(): number;
  }
  export const Solar: {
    fromYmd(year: number, month: number, day: number): { getLunar(): Lunar };
  };
}
