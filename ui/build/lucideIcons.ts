// Build step for the icons: every `lucide-react/icons/<name>` import becomes a small module that
// hands lucide's drawing for that icon to `strokeIcon` (src/views/strokeIcon.ts). The drawings are
// lucide-react's own, read at build time; lucide's runtime component (context, class merging,
// accessibility checks) stays out of the script module, which keeps it within its size budget.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import type { Plugin } from 'vite';

const ICON_IMPORT_PREFIX = 'lucide-react/icons/';
const VIRTUAL = '\0redar-icon:';

/** A drawing's parts: a path as its `d` text alone, any other element as [tag, attributes]. */
type IconParts = (string | [string, Record<string, string>])[];

const iconsDir = join(dirname(createRequire(import.meta.url).resolve('lucide-react/package.json')), 'dist/esm/icons');

/** The module file holding the drawing, following lucide's alias modules (trash-2 → trash). */
function drawingFile(name: string): string {
  let file = join(iconsDir, `${name}.mjs`);
  for (let hops = 0; hops < 4; hops += 1) {
    const alias = /export \{ default \} from '\.\/([a-z0-9-]+)\.mjs'/.exec(readFileSync(file, 'utf8'));
    if (!alias) return file;
    file = join(iconsDir, `${alias[1]}.mjs`);
  }
  throw new Error(`lucide icon ${name}: too many aliases`);
}

export function lucideIcons(rendererModule: string): Plugin {
  return {
    name: 'redar-lucide-icons',
    enforce: 'pre',
    resolveId(id) {
      if (!id.startsWith(ICON_IMPORT_PREFIX)) return null;
      const name = id.slice(ICON_IMPORT_PREFIX.length);
      if (!/^[a-z0-9-]+$/.test(name)) throw new Error(`bad lucide icon name ${id}`);
      return VIRTUAL + name;
    },
    async load(id) {
      if (!id.startsWith(VIRTUAL)) return null;
      const name = id.slice(VIRTUAL.length);
      const { __iconData } = (await import(pathToFileURL(drawingFile(name)).href)) as {
        __iconData: { node: [string, Record<string, string>][] };
      };
      // React keys are not needed: the parts are passed to the svg as separate children.
      const parts: IconParts = __iconData.node.map(([tag, { key: _key, ...attrs }]) =>
        tag === 'path' && Object.keys(attrs).length === 1 && 'd' in attrs ? attrs.d : [tag, attrs],
      );
      return [
        `import { strokeIcon } from ${JSON.stringify(rendererModule)};`,
        `export default strokeIcon(${JSON.stringify(name)}, ${JSON.stringify(parts)});`,
      ].join('\n');
    },
  };
}
