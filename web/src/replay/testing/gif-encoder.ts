// A small GIF encoder for test images: 8-bit palette, LZW codes kept at
// 9 bits by clearing the table often. Made here; no image stands for a real one.

const CLEAR = 256;
const END = 257;
const CLEAR_EVERY = 200;

function packCodes(codes: readonly number[]): Uint8Array {
  const out: number[] = [];
  let buffer = 0;
  let bits = 0;
  for (const code of codes) {
    buffer |= code << bits;
    bits += 9;
    while (bits >= 8) {
      out.push(buffer & 0xff);
      buffer >>>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push(buffer & 0xff);
  return Uint8Array.from(out);
}

// `pixels`: one palette index per pixel, row by row; `palette`: "#rrggbb" colours (at most 256).
export function encodeGif(width: number, height: number, pixels: ArrayLike<number>, palette: readonly string[]): Uint8Array<ArrayBuffer> {
  const bytes: number[] = [..."GIF89a"].map((c) => c.charCodeAt(0));
  const u16 = (value: number) => bytes.push(value & 0xff, value >> 8);
  u16(width);
  u16(height);
  bytes.push(0xf7, 0, 0);
  for (let i = 0; i < 256; i += 1) {
    const hex = palette[i] ?? "#000000";
    bytes.push(parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16));
  }
  bytes.push(0x2c);
  u16(0);
  u16(0);
  u16(width);
  u16(height);
  bytes.push(0, 8);
  const codes: number[] = [];
  for (let i = 0; i < width * height; i += 1) {
    if (i % CLEAR_EVERY === 0) codes.push(CLEAR);
    codes.push(pixels[i]! & 0xff);
  }
  codes.push(END);
  const data = packCodes(codes);
  for (let at = 0; at < data.length; at += 255) {
    const block = data.subarray(at, at + 255);
    bytes.push(block.length, ...block);
  }
  bytes.push(0, 0x3b);
  return Uint8Array.from(bytes) as Uint8Array<ArrayBuffer>;
}
