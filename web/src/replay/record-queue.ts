// A first-in first-out run of serialised records with their byte total,
// taking from the front in constant time (the memory window drops its oldest
// record on nearly every append).

export interface QueuedRecord {
  at: number;
  recordId: string;
  text: string;
  bytes: number;
}

export class RecordQueue {
  private items: QueuedRecord[] = [];
  private head = 0;
  private total = 0;

  get bytes(): number {
    return this.total;
  }

  get size(): number {
    return this.items.length - this.head;
  }

  get oldest(): QueuedRecord | undefined {
    return this.items[this.head];
  }

  get newest(): QueuedRecord | undefined {
    return this.size > 0 ? this.items[this.items.length - 1] : undefined;
  }

  push(record: QueuedRecord): void {
    this.items.push(record);
    this.total += record.bytes;
  }

  shift(): QueuedRecord | undefined {
    if (this.head >= this.items.length) return undefined;
    const record = this.items[this.head]!;
    this.items[this.head] = undefined as unknown as QueuedRecord;
    this.head += 1;
    this.total -= record.bytes;
    // Compact once the dead front is as long as the live part.
    if (this.head > 1024 && this.head * 2 > this.items.length) {
      this.items = this.items.slice(this.head);
      this.head = 0;
    }
    return record;
  }

  // Everything, oldest first; the queue is left empty.
  takeAll(): QueuedRecord[] {
    const taken = this.items.slice(this.head);
    this.items = [];
    this.head = 0;
    this.total = 0;
    return taken;
  }

  // Puts records back in front of the newer ones already queued.
  putBack(records: readonly QueuedRecord[]): void {
    const rest = this.takeAll();
    for (const record of records) this.push(record);
    for (const record of rest) this.push(record);
  }

  *[Symbol.iterator](): IterableIterator<QueuedRecord> {
    for (let i = this.head; i < this.items.length; i += 1) yield this.items[i]!;
  }
}
