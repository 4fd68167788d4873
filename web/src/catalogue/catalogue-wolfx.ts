// Where the Wolfx CENC and JMA lists come from: the back end's feed hub on the
// desktop, the page's shared Wolfx line in Web Preview.

import { WOLFX_EEW_PATH } from "@/eew/earthquake-warnings";
import { isDesktopApp } from "@/platform/bridge";
import { openMapFeedConsumer } from "@/platform/map-feed-client";
import { serviceAddresses } from "@/platform/service-config";
import { joinSharedWolfxSocket } from "@/platform/wolfx-shared-socket";
import { WOLFX_TEXTS } from "@/platform/wolfx-socket";
import { LOADER_TEXTS, type WolfxListFeed } from "./catalogue-loader";

const WOLFX_LIST_QUERIES = Object.freeze([
  { type: "cenc_eqlist", command: "query_cenceqlist" },
  { type: "jma_eqlist", command: "query_jmaeqlist" },
]);

const WOLFX_LIST_TEXTS = Object.freeze({
  disconnected: "连接中断，正在重连",
  socketError: "Wolfx 数据连接异常，正在重连",
});

const isList = (type: unknown) => typeof type === "string" && /^(cenc|jma)_eqlist$/i.test(type);

const hubWolfxFeed: WolfxListFeed = (handlers) =>
  openMapFeedConsumer(["catalogue"], (envelope) => {
    if (envelope.source !== "catalogue") return;
    if (envelope.health.status === "interrupted") handlers.onError(LOADER_TEXTS.hubDown);
    else if (envelope.health.status === "ready") handlers.onConnected();
    if (Array.isArray(envelope.data)) handlers.onMessages(envelope.data);
  });

const socketWolfxFeed: WolfxListFeed = (handlers) =>
  joinSharedWolfxSocket(
    {
      queries: WOLFX_LIST_QUERIES,
      onOpen: () => handlers.onConnected(),
      onDisconnect: (error) => handlers.onError(error.key === WOLFX_TEXTS.socketError ? WOLFX_LIST_TEXTS.socketError : WOLFX_LIST_TEXTS.disconnected),
      onMessage: (message) => {
        if (!isList(message.type)) return false;
        handlers.onMessages([message]);
        return true;
      },
    },
    { url: `${serviceAddresses.wolfxSocket}${WOLFX_EEW_PATH}` },
  );

export function defaultWolfxFeed(): WolfxListFeed {
  return isDesktopApp() ? hubWolfxFeed : socketWolfxFeed;
}
