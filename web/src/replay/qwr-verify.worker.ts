// Verifies replay package entries off the page's thread: reads one entry's
// stored bytes from the package blob, inflates them into exactly their
// declared size and checks their SHA-256. The page hands out one entry at a
// time (see qwr-verify-pool.ts).
import { serveQwrVerifier } from "./qwr-verify-service";

serveQwrVerifier(self as unknown as Parameters<typeof serveQwrVerifier>[0]);
