// A small GIF writer for test fixtures and benchmarks: a 256-colour palette
// and LZW codes that never grow past nine bits (a clear code every 250
// pixels), which every decoder reads.

export type Rgb = readonly [number, number, number];

class BitWriter {
  readonly bytes: number[] = [];
  private value = 0;
  private count = 0;

  write(code: number, width: number): void {
    this.value |= code << this.count;
    this.count += width;
    while (this.count >= 8) {
      this.bytes.push(this.value & 0xff);
      this.value >>>= 8;
      this.count -= 8;
    }
  }

  flush(): void {
    if (this.count > 0) this.bytes.push(this.value & 0xff);
    this.value = 0;
    this.count = 0;
  }
}

// `indices` holds one palette index per pixel, row by row.
export function encodeGif(width: number, height: number, palette: readonly Rgb[], indices: Uint8Array): Buffer {
  const clear = 256;
  const end = 257;
  const bits = new BitWriter();
  for (let at = 0; at < indices.length; at += 250) {
    bits.write(clear, 9);
    for (const index of indices.subarray(at, Math.min(indices.length, at + 250))) bits.write(index, 9);
  }
  bits.write(end, 9);
  bits.flush();
  const table = new Uint8Array(256 * 3);
  palette.slice(0, 256).forEach(([r, g, b], i) => table.set([r, g, b], i * 3));
  const blocks: number[] = [];
  for (let at = 0; at < bits.bytes.length; at += 255) {
    const block = bits.bytes.slice(at, at + 255);
    blocks.push(block.length, ...block);
  }
  const le = (value: number) => [value & 0xff, value >> 8];
  return Buffer.from([
    ...Buffer.from("GIF89a", "ascii"),
    ...le(width),
    ...le(height),
    0xf7,
    0,
    0,
    ...table,
    0x2c,
    ...le(0),
    ...le(0),
    ...le(width),
    ...le(height),
    0,
    8,
    ...blocks,
    0,
    0x3b,
  ]);
}
