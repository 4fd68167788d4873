// Splits the browser test files between CTest's shards by what they cost, and
// runs the costliest first in each: the default split deals out equal numbers
// of files, and a shard that draws several map files runs long after the others
// are done. The costs (file-costs.json) are the wall and CPU seconds each file
// took in a run of the whole suite, as its "[file cost]" lines report them
// (scripts/test-times.py --write-costs rewrites the table from a run's log).
// Files are balanced by CPU time, what a file costs on any machine (a shard
// has two cores of its own). A file missing from the table counts as the median.

import { relative } from "node:path";
import { BaseSequencer } from "vitest/node";
import recorded from "./file-costs.json";

// One test file as the runner hands it to a sequencer.
type TestFile = Parameters<BaseSequencer["sort"]>[0][number];

interface FileCost {
  wall: number;
  cpu: number;
}

const costs: Record<string, FileCost> = recorded;

function median(values: number[]): number {
  if (values.length === 0) return 1;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 1;
}

export class CostSequencer extends BaseSequencer {
  private readonly unknownCost = median(Object.values(costs).map((cost) => cost.cpu));

  private costOf(spec: TestFile): number {
    const key = relative(this.ctx.config.root, spec.moduleId).split("\\").join("/");
    return costs[key]?.cpu ?? this.unknownCost;
  }

  // Costliest first, ties by path: the same order on every machine.
  private byCost(files: TestFile[]): TestFile[] {
    return [...files].sort((a, b) => this.costOf(b) - this.costOf(a) || (a.moduleId < b.moduleId ? -1 : a.moduleId > b.moduleId ? 1 : 0));
  }

  // Each file, costliest first, goes to the shard with the least cost so far.
  override async shard(files: TestFile[]): Promise<TestFile[]> {
    const { index, count } = this.ctx.config.shard!;
    const totals = new Array<number>(count).fill(0);
    const mine: TestFile[] = [];
    for (const spec of this.byCost(files)) {
      const lightest = totals.indexOf(Math.min(...totals));
      totals[lightest] = (totals[lightest] ?? 0) + this.costOf(spec);
      if (lightest === index - 1) mine.push(spec);
    }
    return mine;
  }

  override async sort(files: TestFile[]): Promise<TestFile[]> {
    return this.byCost(files);
  }
}
