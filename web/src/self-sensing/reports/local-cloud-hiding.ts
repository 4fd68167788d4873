// Whether a local automatic-hypocentre event stands for a cloud self-detected
// report now. The cloud client asks before announcing; the self-sensing
// reports answer once they are installed (before that nothing is hidden).
let hides: (cloudEventId: string) => boolean = () => false;

export function setLocalCloudHiding(check: (cloudEventId: string) => boolean): () => void {
  hides = check;
  return () => {
    if (hides === check) hides = () => false;
  };
}

export function hiddenBehindLocalReport(cloudEventId: string): boolean {
  try {
    return hides(cloudEventId);
  } catch {
    return false;
  }
}
