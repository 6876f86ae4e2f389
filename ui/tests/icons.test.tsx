// The build step that turns lucide-react icon imports into small components must draw exactly
// what lucide-react's own components draw.
import { render } from '@testing-library/react';
import { createElement, type ComponentType } from 'react';
import { describe, expect, it } from 'vitest';
import * as icons from '../src/views/icons';

// Our export name → the lucide-react icon name imported for it.
const NAMES: Record<keyof typeof icons, string> = {
  HardDrive: 'hard-drive', Cloud: 'cloud', Check: 'check', House: 'house', ChevronRight: 'chevron-right',
  Search: 'search', FolderPlus: 'folder-plus', Upload: 'upload', Trash2: 'trash-2', RefreshCw: 'refresh-cw',
  Folder: 'folder', X: 'x', Star: 'star', StarOff: 'star-off', Share2: 'share-2', Download: 'download',
  LogOut: 'log-out', ImageIcon: 'image', Film: 'film', Music: 'music', FileText: 'file-text',
  Archive: 'archive', FileIcon: 'file',
};

const ATTRIBUTES = ['width', 'height', 'viewBox', 'fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin', 'aria-hidden'];

function drawn(component: ComponentType<Record<string, unknown>>, props: Record<string, unknown>) {
  const svg = render(createElement(component, props)).container.querySelector('svg')!;
  return { parts: svg.innerHTML, attributes: ATTRIBUTES.map((a) => svg.getAttribute(a)), svg };
}

describe('stroke icons', () => {
  it('are the 23 icons of the set', () => {
    expect(Object.keys(icons)).toHaveLength(23);
  });

  it.each(Object.entries(NAMES))('%s draws lucide-react\'s %s', async (exportName, lucideName) => {
    // The dist path is not rewritten by the build step, so this is lucide-react's own component.
    const url = new URL(`../../node_modules/lucide-react/dist/esm/icons/${lucideName}.mjs`, import.meta.url);
    const original = (await import(/* @vite-ignore */ url.href)).default;
    const ours = icons[exportName as keyof typeof icons] as ComponentType<Record<string, unknown>>;
    const props = { size: 13, color: '#bbb', fill: '#FCD34D', style: { top: 7 } };
    const expected = drawn(original, props);
    const actual = drawn(ours, props);
    expect(actual.parts).toBe(expected.parts);
    expect(actual.attributes).toEqual(expected.attributes);
    expect(actual.svg.style.top).toBe('7px');
    expect(actual.svg.getAttribute('class')).toBe(`lucide lucide-${lucideName}`);
    expect(drawn(ours, {}).attributes).toEqual(drawn(original, {}).attributes); // defaults: 24, currentColor
  });
});
