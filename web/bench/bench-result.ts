// Page side of the Chromium benchmarks: the result, or the failure, as JSON in "#result".
export function publishBenchResult(result: Promise<unknown>): void {
  const output = document.getElementById("result")!;
  result.then(
    (value) => {
      output.textContent = JSON.stringify(value);
      output.dataset.state = "done";
    },
    (error: unknown) => {
      output.textContent = String(error instanceof Error ? error.stack : error);
      output.dataset.state = "failed";
    },
  );
}
