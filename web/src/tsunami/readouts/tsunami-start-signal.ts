// The start signal played before a tsunami warning: a frequency-shift-keyed
// tone sequence carrying the issue time in Japan Standard Time, as a mono
// 16-bit PCM WAV file.
//
// 400 samples a bit at 24 kHz; 1,024 Hz for "1", 640 Hz for "0"; the phase runs
// on across bit boundaries so the tone never clicks.

export const INVALID_TSUNAMI_ISSUE_TIME = "Invalid tsunami issue time";

const SAMPLE_RATE = 24_000;
const SAMPLES_PER_BIT = 400;
const MARK_HZ = 1_024;
const SPACE_HZ = 640;
const AMPLITUDE = 16_000;
const JST_OFFSET_MS = 9 * 3_600_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;

const FIXED = "1111000110010010";
const BLOCK_MARKER = "1000110100110100";

// A five-bit field, least significant bit first.
function field(value: number): string {
  let bits = "";
  for (let bit = 0; bit < 5; bit++) bits += (value >> bit) & 1 ? "1" : "0";
  return bits;
}

function hourCode(hour: number): number {
  return 8 * (3 - Math.floor(hour / 8)) + (hour % 8);
}

function block(t: Date, dayOf: Date, dayShifted: boolean, hourOf: Date, hourShifted: boolean): string {
  return (
    FIXED +
    BLOCK_MARKER +
    FIXED +
    "010" +
    field(dayOf.getUTCDate()) +
    (dayShifted ? "1" : "0") +
    field(17 + t.getUTCMonth()) +
    "00" +
    FIXED +
    "011" +
    field(hourCode(hourOf.getUTCHours())) +
    (hourShifted ? "1" : "0") +
    field(((t.getUTCFullYear() - 1) % 10) + 17) +
    "00"
  );
}

function issueMillis(issueTime: string | number | Date): number {
  const ms = issueTime instanceof Date ? issueTime.getTime() : typeof issueTime === "number" ? issueTime : Date.parse(issueTime);
  if (!Number.isFinite(ms)) throw new Error(INVALID_TSUNAMI_ISSUE_TIME);
  return ms;
}

// The bit string of an issue time.
export function tsunamiSignalBits(issueTime: string | number | Date): string {
  const ms = issueMillis(issueTime) + JST_OFFSET_MS;
  const t = new Date(ms);
  if (!Number.isFinite(t.getTime())) throw new Error(INVALID_TSUNAMI_ISSUE_TIME);
  const minuteOfDay = t.getUTCHours() * 60 + t.getUTCMinutes();
  const dayDelta = minuteOfDay < 10 ? -DAY_MS : minuteOfDay >= 23 * 60 + 50 ? DAY_MS : 0;
  const hourDelta = t.getUTCMinutes() < 10 ? -HOUR_MS : t.getUTCMinutes() >= 50 ? HOUR_MS : 0;
  const shiftedDay = new Date(ms + dayDelta);
  const shiftedHour = new Date(ms + hourDelta);
  const dayShifted = shiftedDay.getUTCDate() !== t.getUTCDate() || shiftedDay.getUTCMonth() !== t.getUTCMonth();
  const hourShifted =
    shiftedHour.getUTCHours() !== t.getUTCHours() || shiftedHour.getUTCFullYear() !== t.getUTCFullYear();
  const own = block(t, t, false, t, false);
  const shifted = block(t, shiftedDay, dayShifted, shiftedHour, hourShifted);
  return "1100" + own + shifted + own + shifted;
}

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

// The start signal of an issue time as WAV bytes.
export function tsunamiStartSignal(issueTime: string | number | Date): Uint8Array {
  const bits = tsunamiSignalBits(issueTime);
  const sampleCount = bits.length * SAMPLES_PER_BIT;
  const dataBytes = sampleCount * 2;
  const buffer = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(buffer);
  writeAscii(view, 0, "RIFF");
  view.setUint32(4, 36 + dataBytes, true);
  writeAscii(view, 8, "WAVE");
  writeAscii(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, SAMPLE_RATE, true);
  view.setUint32(28, SAMPLE_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, "data");
  view.setUint32(40, dataBytes, true);
  let phase = 0;
  let offset = 44;
  for (const bit of bits) {
    const step = (2 * Math.PI * (bit === "1" ? MARK_HZ : SPACE_HZ)) / SAMPLE_RATE;
    for (let i = 0; i < SAMPLES_PER_BIT; i++) {
      view.setInt16(offset, Math.round(AMPLITUDE * Math.sin(phase)), true);
      offset += 2;
      phase += step;
      if (phase >= 2 * Math.PI) phase -= 2 * Math.PI;
    }
  }
  return new Uint8Array(buffer);
}
