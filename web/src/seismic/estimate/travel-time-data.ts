// The table chunk: the travel-time tables as text, parsed on import. Only
// the loader imports this module, and only dynamically, so the tables travel
// in their own chunk and are fetched once per page, on first use.
import jma2001Text from "../../../data/jma2001-travel-times.txt?raw";
import distantText from "../../../data/jb-distant-travel-times.txt?raw";
import iasp91Text from "../../../data/iasp91-first-arrivals.json?raw";
import coefficientsText from "../../../data/jma2001-coefficients.json?raw";
import directPsText from "../../../data/iasp91-direct-ps.json?raw";
import {
  parseDirectPsGrid,
  parseDistantTable,
  parseIasp91Table,
  parseJma2001Table,
  parseSrevCoefficients,
  type AngleTravelTimeGrid,
  type DirectPsGrid,
  type TableResult,
  type TravelTimeGrid,
} from "./travel-time-tables";

export interface TravelTimeTables {
  jma2001: TravelTimeGrid | null;
  distant: TravelTimeGrid | null;
  iasp91: AngleTravelTimeGrid | null;
  srevCoefficients: Float64Array | null;
  directPs: DirectPsGrid | null;
  // What failed to parse (empty for a sound build).
  errors: string[];
}

export function parseTravelTimeTables(): TravelTimeTables {
  const errors: string[] = [];
  const take = <T>(result: TableResult<T>): T | null => {
    if (result.ok) return result.value;
    errors.push(result.error);
    return null;
  };
  return {
    jma2001: take(parseJma2001Table(jma2001Text)),
    distant: take(parseDistantTable(distantText)),
    iasp91: take(parseIasp91Table(iasp91Text)),
    srevCoefficients: take(parseSrevCoefficients(coefficientsText)),
    directPs: take(parseDirectPsGrid(directPsText)),
    errors,
  };
}
