// The eleven paths of the pages' API that the desktop answers inside the page.
// Every other path goes to the network, on the desktop too.

const localApiRoutes = [
  "/v1/dashboard",
  "/v1/locations/search",
  "/v1/weather/current",
  "/v1/weather/hourly",
  "/v1/weather/daily",
  "/v1/weather/alerts",
  "/v1/weather/source-status",
  "/v1/preferences/weather",
  "/v1/intelligence/respond",
  "/v1/observations/earthquake/replay",
  "/v1/observations/ground-motion",
] as const;

type LocalApiRoute = (typeof localApiRoutes)[number];

export function isLocalApiRoute(path: string): path is LocalApiRoute {
  return (localApiRoutes as readonly string[]).includes(path);
}

// A location id missing from a weather request means Beijing.
export const DEFAULT_ROUTE_LOCATION_ID = "geo:116.41,39.9";
