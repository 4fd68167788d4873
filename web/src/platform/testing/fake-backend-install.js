// The fake back end's in-page half, plain JavaScript without imports: the
// browser tests inject its text as an init script, the unit tests call it.
//
// It stands where the desktop shell's native side stands: behind the script
// message handler window.webkit.messageHandlers.quorvel, which the shell's
// real bridge script (src/shell/bridge.js, passed in as text) talks to. So
// every page test runs the real bridge: its request format, its channel
// numbering and reordering, its event dispatch. `runBridge(target, frameKey)`
// runs that script on `target` with the frame key put in place of its
// placeholder (a function, so that no eval is needed under a page's policy).
//
// `script` (JSON only):
//   knownCommands: names the back end registers; another name answers
//     "Command <name> not found".
//   commands: { <name>: answer | [answer, ...] } where an answer is
//     { value, delayMs?, channel? } or { error, delayMs?, channel? }; a list is
//     used one answer per call, the last one repeating. An unscripted known
//     command answers "<name> is not available in this build".
//     channel: { key?, messages: [...], order?: [indexes], end?: boolean,
//     delayMs? } streams `messages` on the channel passed in argument `key`
//     (default: the first channel argument) after the answer, numbered by
//     position and delivered in `order`; `end` sends the end marker.
//   window: answers of window operations by name ("isVisible": true, ...).
//   notificationPermission: the shell's answer to the permission question (default true).
//
// It defines target.__QUORVEL_FAKE__ with the call log and the controls.

export function installFakeBackend(target, runBridge, script) {
  "use strict";
  const calls = [];
  const answersUsed = new Map();
  // Channels the back end holds, by id: how many messages it posted on each.
  const channels = new Map();
  const listening = new Set();
  const known = new Set(script.knownCommands || []);
  const channelPrefix = "__CHANNEL__:";

  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const record = (kind, name, args) => calls.push({ kind, name, args: copy(args) });
  const later = (delayMs, work) => (delayMs > 0 ? setTimeout(work, delayMs) : Promise.resolve().then(work));

  const inbound = () => target.__QUORVEL_INBOUND__;

  const holdChannel = (id) => {
    if (!channels.has(id)) channels.set(id, { posted: 0 });
    return channels.get(id);
  };

  // Posts one numbered message, as the shell does; `index` overrides the number.
  const post = (id, message, index) => {
    const line = holdChannel(id);
    const number = typeof index === "number" ? index : line.posted;
    line.posted = Math.max(line.posted, number + 1);
    inbound()?.channel(id, copy(message), number);
  };

  // The back end drops the channel: the end marker with the count posted.
  const end = (id, count) => {
    const line = channels.get(id);
    const total = typeof count === "number" ? count : line ? line.posted : 0;
    channels.delete(id);
    inbound()?.channelEnd(id, total);
  };

  const channelArguments = (args) => {
    const found = {};
    if (args && typeof args === "object") {
      for (const [key, value] of Object.entries(args)) {
        if (typeof value === "string" && value.startsWith(channelPrefix)) {
          const id = Number(value.slice(channelPrefix.length));
          if (Number.isSafeInteger(id)) found[key] = id;
        }
      }
    }
    return found;
  };

  const nextAnswer = (command) => {
    const scripted = script.commands && script.commands[command];
    if (scripted === undefined) return undefined;
    if (!Array.isArray(scripted)) return scripted;
    const used = answersUsed.get(command) || 0;
    answersUsed.set(command, used + 1);
    return scripted[Math.min(used, scripted.length - 1)];
  };

  const stream = (plan, channelIds) => {
    const keys = Object.keys(channelIds);
    const key = plan.key !== undefined ? plan.key : keys[0];
    const id = channelIds[key];
    if (id === undefined) return;
    const messages = plan.messages || [];
    const order = plan.order || messages.map((_, index) => index);
    later(plan.delayMs || 0, () => {
      for (const index of order) post(id, messages[index], index);
      if (plan.end) end(id, messages.length);
    });
  };

  const invoke = (command, args) => {
    record("invoke", command, args);
    const channelIds = channelArguments(args);
    for (const id of Object.values(channelIds)) holdChannel(id);
    if (known.size > 0 && !known.has(command)) {
      return Promise.resolve({ ok: false, error: `Command ${command} not found` });
    }
    const answer = nextAnswer(command);
    if (answer === undefined) {
      return Promise.resolve({ ok: false, error: `${command} is not available in this build` });
    }
    return new Promise((resolve) => {
      later(answer.delayMs || 0, () => {
        if ("error" in answer) resolve({ ok: false, error: answer.error });
        else resolve({ ok: true, value: answer.value === undefined ? null : copy(answer.value) });
        if (answer.channel) stream(answer.channel, channelIds);
      });
    });
  };

  const windowAnswer = (operation) => {
    const answers = script.window || {};
    return operation in answers ? answers[operation] : operation === "is-visible" ? true : null;
  };

  const handle = (request) => {
    switch (request.kind) {
      case "invoke":
        return invoke(String(request.command), request.payload);
      case "listen":
        record("listen", request.event, null);
        listening.add(request.event);
        return Promise.resolve({ ok: true, value: null });
      case "unlisten":
        record("unlisten", request.event, null);
        listening.delete(request.event);
        return Promise.resolve({ ok: true, value: null });
      case "emit":
        record("emit", request.event, request.payload);
        return Promise.resolve({ ok: true, value: null });
      case "window":
      case "webview":
        record(request.kind, request.operation, request.value);
        return Promise.resolve({ ok: true, value: windowAnswer(request.operation) });
      case "open-url":
        record("open-url", request.url, null);
        return Promise.resolve({ ok: true, value: null });
      case "notification": {
        record("notification", request.operation, request.value);
        const granted = script.notificationPermission !== false;
        if (request.operation === "is-permission-granted") return Promise.resolve({ ok: true, value: granted });
        if (request.operation === "request-permission") {
          return Promise.resolve({ ok: true, value: granted ? "granted" : "denied" });
        }
        return Promise.resolve({ ok: true, value: null });
      }
      default:
        return Promise.resolve({ ok: false, error: "unknown bridge request" });
    }
  };

  // The script message handler the bridge posts to: "<frame key><request JSON>",
  // answered with the JSON text {"ok": ..., "value" | "error": ...}.
  const frameKey = "fake-frame-key";
  const handler = {
    postMessage(text) {
      const body = String(text);
      if (!body.startsWith(frameKey)) return Promise.resolve(JSON.stringify({ ok: false, error: "forbidden frame" }));
      let request;
      try {
        request = JSON.parse(body.slice(frameKey.length));
      } catch {
        return Promise.resolve(JSON.stringify({ ok: false, error: "invalid bridge request" }));
      }
      return handle(request).then((reply) => JSON.stringify(reply));
    },
  };
  Object.defineProperty(target, "webkit", {
    value: { messageHandlers: { quorvel: handler } },
    configurable: true,
  });
  runBridge(target, frameKey);

  const fake = {
    calls,
    // Channel ids the back end still holds.
    channelIds: () => [...channels.keys()],
    post,
    end,
    // Sends an event the way the shell does: only to a page that listens for it.
    event(name, payload) {
      if (listening.has(name)) inbound()?.event(name, copy(payload));
    },
    listening: () => [...listening],
    // Replaces the answers of one command from now on.
    script(command, answers) {
      script.commands = script.commands || {};
      script.commands[command] = answers;
      answersUsed.delete(command);
    },
  };
  Object.defineProperty(target, "__QUORVEL_FAKE__", { value: fake, configurable: true });
  return fake;
}
