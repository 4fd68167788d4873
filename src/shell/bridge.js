// The desktop bridge, injected into every page before its own scripts run.
// window.__QUORVEL__ is the marker pages test to know they run on the desktop.
(() => {
  "use strict";
  if (window.__QUORVEL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!handler) return;

  // The window's key, given to this top frame only. The handler is reachable
  // from every frame of the page; the back end answers only requests that carry
  // the key, so a framed document cannot call commands under the window's grants.
  const frameKey = "@QUORVEL_FRAME_KEY@";

  // Every request answers {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
  const request = (message) =>
    handler.postMessage(frameKey + JSON.stringify(message)).then((answer) => {
      const reply = JSON.parse(answer);
      if (reply.ok) return reply.value;
      throw reply.error;
    });

  let nextChannelId = 1;
  const channels = new Map();

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.id, this);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }

  const eventHandlers = new Map();
  let nextListenerId = 1;

  const listen = (event, callback) => {
    const name = String(event);
    let handlers = eventHandlers.get(name);
    const first = !handlers;
    if (first) {
      handlers = new Map();
      eventHandlers.set(name, handlers);
    }
    const id = nextListenerId++;
    handlers.set(id, callback);
    const unlisten = () => {
      const current = eventHandlers.get(name);
      if (!current || !current.delete(id)) return;
      if (current.size === 0) {
        eventHandlers.delete(name);
        request({ kind: "unlisten", event: name }).catch(() => {});
      }
    };
    if (!first) return Promise.resolve(unlisten);
    return request({ kind: "listen", event: name }).then(
      () => unlisten,
      (error) => {
        handlers.delete(id);
        if (handlers.size === 0) eventHandlers.delete(name);
        throw error;
      },
    );
  };

  const windowListeners = { resized: new Set(), moved: new Set() };
  const windowEvent = (kind) => (callback) => {
    windowListeners[kind].add(callback);
    return Promise.resolve(() => windowListeners[kind].delete(callback));
  };
  const windowOperation = (operation, value) => request({ kind: "window", operation, value: value ?? null });

  const bridge = Object.freeze({
    invoke: (command, args) =>
      request({ kind: "invoke", command: String(command), payload: args === undefined ? {} : args }),
    Channel,
    listen,
    emit: (event, payload) => request({ kind: "emit", event: String(event), payload: payload ?? null }),
    convertFileSrc: (path) =>
      String(path).startsWith("data:") ? String(path) : `asset://localhost/${encodeURIComponent(String(path))}`,
    openUrl: (url) => request({ kind: "open-url", url: String(url) }),
    window: Object.freeze({
      minimize: () => windowOperation("minimize"),
      toggleMaximize: () => windowOperation("toggle-maximize"),
      show: () => windowOperation("show"),
      hide: () => windowOperation("hide"),
      unminimize: () => windowOperation("unminimize"),
      setFocus: () => windowOperation("set-focus"),
      close: () => windowOperation("close"),
      isVisible: () => windowOperation("is-visible"),
      startDragging: () => windowOperation("start-dragging"),
      setZoom: (factor) => request({ kind: "webview", operation: "set-zoom", value: Number(factor) }),
      onResized: windowEvent("resized"),
      onMoved: windowEvent("moved"),
    }),
    notification: Object.freeze({
      isPermissionGranted: () => request({ kind: "notification", operation: "is-permission-granted" }),
      requestPermission: () => request({ kind: "notification", operation: "request-permission" }),
      notify: (options) => request({ kind: "notification", operation: "notify", value: options ?? {} }),
    }),
  });

  // Called by the shell: messages on channels, events and window changes.
  const inbound = Object.freeze({
    channel(id, message) {
      const channel = channels.get(id);
      if (channel) channel.onmessage(message);
    },
    event(name, payload) {
      const handlers = eventHandlers.get(name);
      if (!handlers) return;
      for (const callback of [...handlers.values()]) {
        try {
          callback({ event: name, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
    windowEvent(kind, payload) {
      for (const callback of windowListeners[kind] || []) callback({ payload });
    },
  });

  Object.defineProperty(window, "__QUORVEL__", { value: bridge, enumerable: false });
  Object.defineProperty(window, "__QUORVEL_INBOUND__", { value: inbound, enumerable: false });
})();
