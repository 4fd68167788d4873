// Serves the built front end on 127.0.0.1 the way the desktop shell's page
// scheme does: the same path fallbacks, and every HTML answer under the
// production policy completed with the hash of every script file and a fresh
// nonce for the page's inline style elements.

import { createHash, randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const webDir = resolve(fileURLToPath(new URL("..", import.meta.url)));
export const distDir = join(webDir, "dist");

const mimeTypes: Record<string, string> = {
  html: "text/html; charset=utf-8",
  js: "text/javascript; charset=utf-8",
  mjs: "text/javascript; charset=utf-8",
  css: "text/css; charset=utf-8",
  json: "application/json",
  png: "image/png",
  svg: "image/svg+xml",
  woff2: "font/woff2",
  ttf: "font/ttf",
  otf: "font/otf",
  mp3: "audio/mpeg",
  wav: "audio/wav",
  ogg: "audio/ogg",
  txt: "text/plain; charset=utf-8",
  md: "text/markdown; charset=utf-8",
};

function mimeTypeOf(key: string): string {
  const extension = key.slice(key.lastIndexOf(".") + 1).toLowerCase();
  return mimeTypes[extension] ?? "application/octet-stream";
}

// The policy the program sends with its pages, from the program's own code.
export function productionPolicy(): string {
  const tool = process.env.QUORVEL_PAGE_POLICY_TOOL ?? join(webDir, "..", "build", "quorvel-page-policy");
  if (!existsSync(tool)) {
    throw new Error(`${tool} is missing: build the program first, or name the tool in QUORVEL_PAGE_POLICY_TOOL`);
  }
  return execFileSync(tool, { encoding: "utf8" }).trim();
}

// Every file of the build as rooted keys ("/index.html", "/assets/app-1a2b3c4d.js"), in byte order.
export function builtFiles(root = distDir): Map<string, Buffer> {
  const files = new Map<string, Buffer>();
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) files.set("/" + relative(root, path).split(sep).join("/"), readFileSync(path));
    }
  };
  walk(root);
  return new Map([...files.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

function scriptHash(bytes: Buffer): string {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

export function policyForPage(policy: string, scriptHashes: string[], styleNonce: string | null): string {
  return policy
    .split(";")
    .map((directive) => {
      const name = directive.trim().split(" ")[0];
      if (name === "script-src") return [directive, ...scriptHashes].join(" ");
      if (name === "style-src" && styleNonce) return `${directive} 'nonce-${styleNonce}'`;
      return directive;
    })
    .join(";");
}

// The key a request path is answered from, as the shell resolves it.
export function resolveKey(files: Map<string, Buffer>, requestPath: string): string | null {
  let path = requestPath;
  while (path.length > 1 && path.endsWith("/")) path = path.slice(0, -1);
  if (path === "" || path === "/") path = "/index.html";
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, "/index.html"]) {
    if (files.has(candidate)) return candidate;
  }
  return null;
}

export interface PageServer {
  origin: string;
  // The Content-Security-Policy of every HTML answer so far, in order.
  policies: string[];
  close(): Promise<void>;
}

// `extra` may answer a request first (test fixtures on the page's own origin); it answers true when it did.
export type ExtraHandler = (request: IncomingMessage, response: ServerResponse, path: string) => boolean;

export async function startPageServer(policy = productionPolicy(), root = distDir, extra?: ExtraHandler): Promise<PageServer> {
  const files = builtFiles(root);
  const scriptHashes = [...files.entries()]
    .filter(([key]) => key.endsWith(".js") || key.endsWith(".mjs"))
    .map(([, bytes]) => scriptHash(bytes));
  const policies: string[] = [];

  const server: Server = createServer((request, response) => {
    let path: string;
    try {
      path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    } catch {
      response.writeHead(400).end("bad request path");
      return;
    }
    if (extra?.(request, response, path)) return;
    const key = resolveKey(files, path);
    const bytes = key ? files.get(key) : undefined;
    if (!key || !bytes) {
      response.writeHead(404).end("not found");
      return;
    }
    const headers: Record<string, string> = { "Content-Type": mimeTypeOf(key), "Cache-Control": "no-store" };
    let body = bytes;
    if (key.endsWith(".html")) {
      const nonce = randomBytes(16).toString("base64");
      const html = bytes.toString("utf8");
      const withNonces = html.replace(/<style(?=[\s>])/g, `<style nonce="${nonce}"`);
      const hasStyle = withNonces !== html;
      body = Buffer.from(withNonces, "utf8");
      headers["Content-Security-Policy"] = policyForPage(policy, scriptHashes, hasStyle ? nonce : null);
      policies.push(headers["Content-Security-Policy"]);
    }
    response.writeHead(200, headers).end(body);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    policies,
    // Chromium keeps connections open after its pages close; they are cut here so
    // that closing never waits on a browser that is slow to let go of them.
    close: () =>
      new Promise((done) => {
        server.close(() => done());
        server.closeAllConnections();
      }),
  };
}
