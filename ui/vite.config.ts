// Builds the UI document into exactly two files (index.html and one script module) and runs the
// UI unit tests. The drive service origin is fixed at build time.
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import { lucideIcons } from './build/lucideIcons.ts';

const uiRoot = fileURLToPath(new URL('.', import.meta.url));
const repoRoot = resolve(uiRoot, '..');
const serviceOrigin = (process.env.REDAR_SERVICE_ORIGIN || 'http://127.0.0.1:47800').replace(/\/+$/, '');

export default defineConfig({
  root: uiRoot,
  base: '/',
  publicDir: false,
  plugins: [lucideIcons(resolve(uiRoot, 'src/views/strokeIcon.ts'))],
  cacheDir: resolve(repoRoot, 'node_modules/.vite'),
  // tus-js-client's use of these two packages is a line each, which the platform does.
  resolve: {
    alias: {
      'js-base64': resolve(uiRoot, 'src/client/uploadTusPlatform.ts'),
      'url-parse': resolve(uiRoot, 'src/client/uploadTusPlatform.ts'),
    },
  },
  define: {
    __REDAR_SERVICE_ORIGIN__: JSON.stringify(serviceOrigin),
  },
  build: {
    outDir: process.env.REDAR_DIST_DIR || resolve(repoRoot, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rolldownOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client"; the directive means nothing in this bundle.
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
    env: { TZ: 'Europe/Rome' },
  },
});
