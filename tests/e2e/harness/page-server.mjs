// Serves the built UI the way the desktop host does: every document response gets a fresh
// style nonce in place of the placeholder and a Content-Security-Policy header, so anything the
// page does outside that policy shows up as a violation in the browser.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import path from 'node:path';

export const STYLE_NONCE_PLACEHOLDER = '__REDAR_STYLE_NONCE__';

const MEDIA_TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

/** The policy sent with the document; the host sends the same directives. */
export function documentPolicy({ serviceOrigin, styleNonce, moduleHashSource }) {
  return [
    "default-src 'self'",
    `connect-src 'self' ${serviceOrigin}`,
    "img-src 'self' https: data:",
    `style-src 'self' 'unsafe-inline' 'nonce-${styleNonce}'`,
    `script-src 'self' ${moduleHashSource}`,
  ].join('; ');
}

/** Starts the page server on 127.0.0.1:port; resolves to { origin, close }. */
export async function startPageServer({ bundle, serviceOrigin, port }) {
  const server = createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    const assetPath = path.join(bundle.outDir, path.normalize(pathname));
    const isAsset = pathname.startsWith('/assets/') && assetPath.startsWith(path.join(bundle.outDir, 'assets'));
    if (isAsset) {
      try {
        const body = await readFile(assetPath);
        res.writeHead(200, { 'Content-Type': MEDIA_TYPES[path.extname(assetPath)] ?? 'application/octet-stream' });
        res.end(body);
        return;
      } catch {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end(`not found: ${pathname}`);
        return;
      }
    }
    // Every other path is answered with the document, as the host does.
    const styleNonce = randomBytes(8).readBigUInt64BE().toString();
    const html = bundle.documentText.replaceAll(STYLE_NONCE_PLACEHOLDER, styleNonce);
    res.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8',
      'Content-Security-Policy': documentPolicy({ serviceOrigin, styleNonce, moduleHashSource: bundle.moduleHashSource }),
      'Cache-Control': 'no-store',
    });
    res.end(html);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(() => resolve()); }),
  };
}
