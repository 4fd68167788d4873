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
  // By channel id: the channel and its delivery line. The shell numbers each
  // message of a channel from 0 as it is posted; deliveries may arrive out of
  // that order, so an early one waits in `held` until every earlier one was
  // handed over. The end marker gives the number of messages sent in all; once
  // those are handed over the registration is freed.
  const channels = new Map();
  // A lost message would hold the rest back for ever: past this many held
  // messages the gap is given up and the held ones go out in order.
  const maxHeldMessages = 4096;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      // Called once when the back end has ended the channel and every message was handed over.
      this.onend = null;
      channels.set(this.id, { channel: this, next: 0, held: new Map(), end: null });
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }

  const handOver = (channel, message) => {
    try {
      channel.onmessage(message);
    } catch (error) {
      console.error(error);
    }
  };

  const drain = (id, line) => {
    // A handler may close its channel; nothing more is handed to it then.
    while (line.held.has(line.next) && channels.get(id) === line) {
      const message = line.held.get(line.next);
      line.held.delete(line.next);
      line.next += 1;
      handOver(line.channel, message);
    }
    if (line.held.size > maxHeldMessages) {
      line.next = Math.min(...line.held.keys());
      drain(id, line);
      return;
    }
    if (line.end !== null && line.next >= line.end && channels.get(id) === line) {
      channels.delete(id);
      if (typeof line.channel.onend === "function") {
        try {
          line.channel.onend();
        } catch (error) {
          console.error(error);
        }
      }
    }
  };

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
    channel(id, message, index) {
      const line = channels.get(id);
      if (!line) return;
      if (typeof index !== "number") return handOver(line.channel, message);
      if (index < line.next || line.held.has(index)) return;
      line.held.set(index, message);
      drain(id, line);
    },
    channelEnd(id, count) {
      const line = channels.get(id);
      if (!line) return;
      line.end = count;
      drain(id, line);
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
