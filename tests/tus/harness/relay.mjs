// A loopback TCP relay in front of the service, standing where a load balancer would: it counts the
// bytes the client sends, can stop forwarding them once a count is reached (so that a test kills the
// service at a known point of an upload), can swallow the next answer the service gives (as when a
// connection dies just before the client reads it) and can send new connections to another port.
import { createServer, connect } from 'node:net';
import { Transform } from 'node:stream';

/** Starts the relay on a free port of 127.0.0.1; new connections go to `targetPort` (changeable). */
export async function startRelay(targetPort) {
  let target = targetPort;
  let toService = 0;
  let hold = null; // { atBytes, reached(), waiting: [callbacks] }
  let loseAnswer = null; // resolve() of the promise that `loseNextAnswer` gave
  const pairs = new Set();

  const server = createServer((client) => {
    const service = connect(target, '127.0.0.1');
    const pair = { client, service };
    pairs.add(pair);
    const close = () => {
      pairs.delete(pair);
      client.destroy();
      service.destroy();
    };
    client.on('error', close);
    service.on('error', close);
    client.on('close', close);
    service.on('close', close);

    const upstream = new Transform({
      transform(chunk, _encoding, done) {
        if (hold && toService + chunk.length >= hold.atBytes) {
          // Forwards exactly up to the count, then waits for `release`.
          const head = chunk.subarray(0, Math.max(0, hold.atBytes - toService));
          const rest = chunk.subarray(head.length);
          toService += head.length;
          if (head.length) this.push(head);
          const current = hold;
          current.waiting.push(() => {
            toService += rest.length;
            done(null, rest);
          });
          current.reached();
          return;
        }
        toService += chunk.length;
        done(null, chunk);
      },
    });
    const downstream = new Transform({
      transform(chunk, _encoding, done) {
        if (loseAnswer) {
          const resolve = loseAnswer;
          loseAnswer = null;
          done();
          close();
          resolve();
          return;
        }
        done(null, chunk);
      },
    });
    client.pipe(upstream).pipe(service);
    service.pipe(downstream).pipe(client);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();

  return {
    origin: `http://127.0.0.1:${port}`,
    /** Bytes the client has sent through the relay so far (heads and bodies). */
    get toService() { return toService; },
    /** New connections go to this port from now on; open ones stay where they are. */
    retarget(newPort) { target = newPort; },
    /**
     * Stops forwarding the client's bytes once `atBytes` of them (counted from the relay's start)
     * have gone through; resolves once that point is reached, with a function that lets the rest go.
     */
    holdAt(atBytes) {
      return new Promise((resolve) => {
        const current = {
          atBytes,
          waiting: [],
          reached() {
            if (hold !== current) return;
            hold = null;
            resolve(() => { for (const go of current.waiting.splice(0)) go(); });
          },
        };
        hold = current;
      });
    },
    /** Forgets a `holdAt` whose point was not reached. */
    clearHold() { hold = null; },
    /** The next bytes the service answers with are dropped and their connection closed; resolves then. */
    loseNextAnswer() {
      return new Promise((resolve) => { loseAnswer = resolve; });
    },
    close: () => new Promise((resolve) => {
      for (const { client, service } of pairs) {
        client.destroy();
        service.destroy();
      }
      server.close(() => resolve());
    }),
  };
}
