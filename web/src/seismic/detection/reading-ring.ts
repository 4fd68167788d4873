// A station's recent readings in time order, kept in one growable ring of
// doubles (`fields` numbers per reading, the reading's time first). Appending
// allocates nothing once the ring has grown to its working size, and the
// collector never has to trace the readings one by one.

export class ReadingRing {
  private data: Float64Array;
  private capacity: number;
  private head = 0;
  private count = 0;

  constructor(
    private readonly fields: number,
    initialCapacity = 8,
  ) {
    this.capacity = initialCapacity;
    this.data = new Float64Array(initialCapacity * fields);
  }

  get length(): number {
    return this.count;
  }

  // Field `field` of the i-th oldest reading (field 0 is the time).
  get(i: number, field: number): number {
    return this.data[((this.head + i) % this.capacity) * this.fields + field]!;
  }

  at(i: number): number {
    return this.get(i, 0);
  }

  push(a: number, b: number, c = 0): void {
    if (this.count === this.capacity) this.grow();
    const at = ((this.head + this.count) % this.capacity) * this.fields;
    this.data[at] = a;
    this.data[at + 1] = b;
    if (this.fields > 2) this.data[at + 2] = c;
    this.count += 1;
  }

  shift(): void {
    if (this.count === 0) return;
    this.head = (this.head + 1) % this.capacity;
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
    for (let i = 0; i < this.count; i += 1) {
      const from = ((this.head + i) % this.capacity) * this.fields;
      data.set(this.data.subarray(from, from + this.fields), i * this.fields);
    }
    this.data = data;
    this.capacity = capacity;
    this.head = 0;
  }
}
