// A page for the browser tests and benchmarks only (never part of the build
// the program carries): the live recorder and its database with two ways of
// troubling the database the way a busy or failing disk does.

import * as recorder from "@/replay/live-recorder";
import * as recording from "@/replay/live-recording";
import * as store from "@/replay/live-recording-store";

// A factory whose connections abort their next `failures` write transactions
// once the recorder has issued its requests, as a full disk aborts them.
function failingFactory(failures: { left: number }): IDBFactory {
  return {
    open(name: string, version?: number) {
      const request = indexedDB.open(name, version);
      request.addEventListener("success", () => {
        const db = request.result;
        const transaction = db.transaction.bind(db);
        db.transaction = ((stores: string | string[], mode?: IDBTransactionMode, options?: IDBTransactionOptions) => {
          const opened = transaction(stores, mode, options);
          if (mode === "readwrite" && failures.left > 0) {
            failures.left -= 1;
            queueMicrotask(() => opened.abort());
          }
          return opened;
        }) as IDBDatabase["transaction"];
      });
      return request;
    },
  } as unknown as IDBFactory;
}

// Holds a write transaction on the chunks store until released: every write
// of the recorder waits behind it.
async function holdChunks(name: string): Promise<() => Promise<void>> {
  const db = await store.openRecordingDatabase(indexedDB, name);
  const transaction = db.transaction(["chunks"], "readwrite");
  const chunks = transaction.objectStore("chunks");
  let held = true;
  const keepAlive = () => {
    if (held) chunks.get(0).onsuccess = keepAlive;
  };
  keepAlive();
  const finished = new Promise<void>((resolve) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => resolve();
  });
  return async () => {
    held = false;
    await finished;
    db.close();
  };
}

function deleteDatabase(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(name);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error(`delete of ${name} blocked`));
  });
}

Object.assign(window, { __recorder: { recorder, recording, store, failingFactory, holdChunks, deleteDatabase } });
document.body.dataset.ready = "true";
