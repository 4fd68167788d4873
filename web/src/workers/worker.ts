// The hypocentre worker (one per main window): the self-sensing engines off
// the page thread. It reaches the back end only through the page, which
// answers its "hyp-compute" requests.
import { loadTravelTimeTables, travelTimeTables } from "@/seismic/estimate/travel-time-loader";
import type { MessageEndpoint } from "./worker-protocol";
import { serveHypocentreWorker } from "./hypocentre-worker-service";

// Until the tables arrive, consistency checks and magnitudes answer "not
// available"; the estimator does not need them.
void loadTravelTimeTables();
serveHypocentreWorker(self as unknown as MessageEndpoint, {
  coefficients: () => travelTimeTables()?.srevCoefficients ?? null,
  directPs: () => travelTimeTables()?.directPs ?? null,
});
