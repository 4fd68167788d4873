// Unit tests reach no host but this machine: a request elsewhere (a loader a
// test forgot to route) fails at once, the way an offline machine answers,
// instead of waiting on DNS and the outside network.

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);
const realFetch = globalThis.fetch?.bind(globalThis);

if (realFetch) {
  globalThis.fetch = (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const address = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    let host = "";
    try {
      host = new URL(address, "http://127.0.0.1/").hostname;
    } catch {
      return realFetch(input, init);
    }
    if (!LOOPBACK_HOSTS.has(host)) return Promise.reject(new TypeError(`Failed to fetch (no outside network in unit tests: ${host})`));
    return realFetch(input, init);
  };
}
