// A station's recent readings in time order, kept in one growable ring of
// doubles (`fields` numbers per reading, the reading's time first). Appending
// allocates nothing once the ring has grown to its working size, and the
// collector never has to trace the readings one by one.

export class ReadingRing {
  private data: Float64Array;
  // A power of two, so that positions wrap with a mask.
  private capacity: number;
  private mask: number;
  private head = 0;
  private count = 0;

  constructor(
    private readonly fields: number,
    initialCapacity = 8,
  ) {
    this.capacity = 2 ** Math.ceil(Math.log2(Math.max(1, initialCapacity)));
    this.mask = this.capacity - 1;
    this.data = new Float64Array(this.capacity * fields);
  }

  get length(): number {
    return this.count;
  }

  // Field `field` of the i-th oldest reading (field 0 is the time).
  get(i: number, field: number): number {
    return this.data[((this.head + i) & this.mask) * this.fields + field]!;
  }

  at(i: number): number {
    return this.get(i, 0);
  }

  push(a: number, b: number, c = 0): void {
    if (this.count === this.capacity) this.grow();
    const at = ((this.head + this.count) & this.mask) * this.fields;
    this.data[at] = a;
    this.data[at + 1] = b;
    if (this.fields > 2) this.data[at + 2] = c;
    this.count += 1;
  }

  shift(): void {
    if (this.count === 0) return;
    this.head = (this.head + 1) & this.mask;
    this.count -= 1;
  }

  pop(): void {
    if (this.count > 0) this.count -= 1;
  }

  // Drops the readings before `from`.
  keepFrom(from: number): void {
    while (this.count > 0 && this.at(0) < from) this.shift();
  }

  private grow(): void {
    const capacity = this.capacity * 2;
    const data = new Float64Array(capacity * this.fields);
    const fields = this.fields;
    for (let i = 0; i < this.count; i += 1) {
      const from = ((this.head + i) & this.mask) * fields;
      for (let f = 0; f < fields; f += 1) data[i * fields + f] = this.data[from + f]!;
    }
    this.data = data;
    this.capacity = capacity;
    this.mask = capacity - 1;
    this.head = 0;
  }
}
