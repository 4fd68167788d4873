// Runs the browser test files costliest first. The workers take the next file
// as they free up, so the long files start early and none is left running
// alone at the end. The costs (file-costs.json) are the wall and CPU seconds
// each file took in a run of the whole suite, as its "[file cost]" lines report
// them (scripts/test-times.py --write-costs rewrites the table from a run's
// log). Files are ordered by CPU time, what a file costs on any machine. A file
// missing from the table counts as the median.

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
  override async sort(files: TestFile[]): Promise<TestFile[]> {
    return [...files].sort((a, b) => this.costOf(b) - this.costOf(a) || (a.moduleId < b.moduleId ? -1 : a.moduleId > b.moduleId ? 1 : 0));
  }
}
