// Free loopback ports for the service and the page server.
import { createServer } from 'node:net';

/** Asks the kernel for a free port on 127.0.0.1 and releases it again. */
export function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
