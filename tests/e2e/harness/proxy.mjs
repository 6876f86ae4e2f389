// A loopback proxy between the page and the service: it records every request (head and body as
// they came off the wire), can hold an upload's body part-way until released, and can stand for a
// service that gives no answer at all. It also keeps the most requests it had under way at once. `addAnswerHeaders(req)`, when given, names headers (an object)
// that each answer gets where the service sent none of that name: a test of what a browser lets a
// page read can so use answer headers that no route of the service sends yet.
import { createServer, request as httpRequest } from 'node:http';

/** Starts the proxy on 127.0.0.1:port in front of `target` (an http origin). */
export async function startProxy({ target, port, addAnswerHeaders = null }) {
  const targetUrl = new URL(target);
  const recorded = [];
  const sockets = new Set();
  let unreachable = false;
  let hold = null; // { afterBytes, matches(req), held: Promise, release() }
  let inFlight = 0;
  let peak = 0;

  const server = createServer((req, res) => {
    if (unreachable) {
      req.socket.destroy();
      return;
    }
    const entry = { method: req.method, url: req.url, rawHeaders: [...req.rawHeaders], body: [] };
    recorded.push(entry);
    inFlight += 1;
    peak = Math.max(peak, inFlight);
    res.on('close', () => { inFlight -= 1; });
    const upstream = httpRequest({
      host: targetUrl.hostname,
      port: targetUrl.port,
      method: req.method,
      path: req.url,
      headers: req.headers,
    }, (answer) => {
      entry.status = answer.statusCode;
      const headers = [...answer.rawHeaders];
      for (const [name, value] of Object.entries(addAnswerHeaders ? addAnswerHeaders(req) : {})) {
        if (answer.headers[name.toLowerCase()] === undefined) headers.push(name, value);
      }
      entry.answerRawHeaders = headers;
      res.writeHead(answer.statusCode, headers);
      answer.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    // A client that goes away before its answer (an aborted request, a reload) cuts the upstream
    // request too, as the service would see it without the proxy.
    res.on('close', () => {
      if (!res.writableFinished) upstream.destroy();
    });
    const holding = hold && hold.matches(req) ? hold : null;
    let forwarded = 0;
    // A hold that keeps reading keeps what comes in the meantime here, to forward on release.
    let kept = null;
    req.on('data', (chunk) => {
      entry.body.push(chunk);
      if (kept) {
        kept.push(chunk);
        return;
      }
      upstream.write(chunk);
      forwarded += chunk.length;
      if (holding && !holding.released && forwarded >= holding.afterBytes) {
        if (holding.keepReading) {
          kept = [];
          holding.reached(() => {
            for (const c of kept) upstream.write(c);
            const ended = kept.ended;
            kept = null;
            if (ended) upstream.end();
          });
        } else {
          req.pause();
          holding.reached(() => req.resume());
        }
      }
    });
    req.on('end', () => {
      entry.bodyBytes = Buffer.concat(entry.body);
      if (kept) kept.ended = true;
      else upstream.end();
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });

  return {
    origin: `http://127.0.0.1:${port}`,
    recorded,
    /** The requests recorded so far with this method whose path starts with `path`. */
    requests: (method, path) => recorded.filter((r) => r.method === method && r.url.startsWith(path)),
    /**
     * The next request matching `matches` stops being read after `afterBytes` of its body; resolves
     * (with `release`) once it is held there. With `keepReading` the rest of the body is still read
     * from the page (whose request then seems sent) but not forwarded until the release.
     */
    holdNext(matches, afterBytes, { keepReading = false } = {}) {
      return new Promise((resolve) => {
        const holding = { afterBytes, keepReading, released: false, matches: (req) => matches(req) && hold === holding };
        holding.reached = (resume) => {
          hold = null;
          resolve(() => {
            holding.released = true;
            resume();
          });
        };
        hold = holding;
      });
    },
    /** The most requests under way at once since the last call (from their head to their answer's end). */
    takePeakInFlight() {
      const seen = peak;
      peak = inFlight;
      return seen;
    },
    /** Closes every connection and answers nothing until called again with false. */
    setUnreachable(value) {
      unreachable = value;
      if (value) for (const s of sockets) s.destroy();
    },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(() => resolve()); }),
  };
}
