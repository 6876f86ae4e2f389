// Bench page: renders the same listing (drawn whole) with the listing component (React, production
// build) and with plain DOM code, each into a fresh container, timing until layout is done.
import { createElement, type ReactElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import type { BrowserOps } from '../../../ui/src/client/browser';
import type { RedarItem } from '../../../ui/src/client/protocol';
import { fileTypeIcon } from '../../../ui/src/views/fileTypeIcon';
import { Download, Share2, Star, StarOff, Trash2 } from '../../../ui/src/views/icons';
import { ListingTable } from '../../../ui/src/views/main/ListingTable';
import { buildDomTable, type DomIcons, type SvgRecipe } from './domTable';
import { makeItems } from './items';

const ops = new Proxy({}, { get: () => () => undefined }) as BrowserOps;

/** Reads an icon's svg once, outside any timing, so the DOM baseline can build it by hand. */
function recipe(icon: ReactElement): SvgRecipe {
  const box = document.createElement('div');
  const root = createRoot(box);
  flushSync(() => root.render(icon));
  const svg = box.querySelector('svg')!;
  const attrs = (e: Element): [string, string][] => [...e.attributes].map((a) => [a.name, a.value]);
  const result: SvgRecipe = { attributes: attrs(svg), parts: [...svg.children].map((c) => [c.tagName, attrs(c)]) };
  root.unmount();
  return result;
}

const typeRecipes = new Map<string, SvgRecipe>();
const icons: DomIcons = {
  type(item: RedarItem) {
    const key = `${item.type}|${item.mimeType}`;
    let r = typeRecipes.get(key);
    if (!r) typeRecipes.set(key, (r = recipe(fileTypeIcon(item.mimeType, item.type))));
    return r;
  },
  star10: recipe(<Star size={10} color="#FCD34D" fill="#FCD34D" />),
  share10: recipe(<Share2 size={10} color="#60a5fa" />),
  download13: recipe(<Download size={13} />),
  star13: recipe(<Star size={13} />),
  starOff13: recipe(<StarOff size={13} />),
  trash13: recipe(<Trash2 size={13} />),
};

const stage = document.getElementById('stage')!;
let cleanup = () => {};

function timed(draw: (host: HTMLElement) => void): { ms: number; elements: number; text: string } {
  cleanup();
  stage.textContent = '';
  const host = document.createElement('div');
  stage.append(host);
  const start = performance.now();
  draw(host);
  void host.offsetHeight; // style and layout of the whole table
  const ms = performance.now() - start;
  return { ms, elements: host.getElementsByTagName('*').length, text: host.textContent ?? '' };
}

const bench = {
  makeItems,
  react(n: number) {
    const items = makeItems(n);
    return timed((host) => {
      const root = createRoot(host);
      flushSync(() => root.render(createElement(ListingTable, { items, trashMode: false, ops })));
      cleanup = () => root.unmount();
    });
  },
  dom(n: number) {
    const items = makeItems(n);
    for (const item of items) icons.type(item); // read the recipes before timing
    return timed((host) => {
      buildDomTable(host, items, icons, () => undefined);
      cleanup = () => {};
    });
  },
};

(window as unknown as { bench: typeof bench }).bench = bench;
