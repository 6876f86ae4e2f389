// Host bridge: runs in every page before the page's own scripts. A command goes to the host over the
// page-to-host channel with two one-shot callbacks (result, error) and this process's key; the host
// answers with the callback to run and its data.
(() => {
  if (window.__REDAR_BRIDGE__) return;
  const key = '__REDAR_BRIDGE_KEY__';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.redar;
  const callbacks = new Map();
  let nextId = 1;

  const register = (fn, once) => {
    const id = nextId++;
    callbacks.set(id, { fn, once });
    return id;
  };
  const run = (id, data) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  };

  const invoke = (command, payload) =>
    new Promise((resolve, reject) => {
      if (!channel) {
        reject('the host bridge is not available');
        return;
      }
      const callback = register((value) => {
        callbacks.delete(error);
        resolve(value);
      }, true);
      const error = register((text) => {
        callbacks.delete(callback);
        reject(text);
      }, true);
      const message = { command: String(command), callback, error, key };
      if (payload !== undefined) message.payload = payload;
      channel.postMessage(message).then(
        (reply) => run(reply.id, reply.data),
        (failure) => run(error, String((failure && failure.message) || failure)),
      );
    });

  const listen = async (event, handler) => {
    const id = register((detail) => handler(detail), false);
    let eventId;
    try {
      eventId = await invoke('event:listen', { event, handler: id });
    } catch (failure) {
      callbacks.delete(id);
      throw failure;
    }
    return async () => {
      callbacks.delete(id);
      await invoke('event:unlisten', { event, eventId });
    };
  };

  Object.defineProperty(window, '__REDAR_BRIDGE__', {
    value: Object.freeze({ invoke, listen, __run: run }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
