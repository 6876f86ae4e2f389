// The baseline: plain DOM code building the same table as the listing component (same elements,
// styles, texts, icons and per-row handlers), with the same helpers for sizes, dates and icons.
import type { RedarItem } from '../../../ui/src/client/protocol';
import { formatDate, formatSize } from '../../../ui/src/views/format';

/** A recipe for one icon: the svg's attributes and its parts, read once from a rendered icon. */
export interface SvgRecipe {
  attributes: [string, string][];
  parts: [string, [string, string][]][];
}

const SVG_NS = 'http://www.w3.org/2000/svg';

function svg(recipe: SvgRecipe, style?: string): SVGSVGElement {
  const el = document.createElementNS(SVG_NS, 'svg');
  for (const [name, value] of recipe.attributes) el.setAttribute(name, value);
  if (style) el.setAttribute('style', style);
  for (const [tag, attrs] of recipe.parts) {
    const part = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of attrs) part.setAttribute(name, value);
    el.append(part);
  }
  return el;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, css: string, ...children: (Node | string)[]) {
  const node = document.createElement(tag);
  if (css) node.style.cssText = css;
  node.append(...children);
  return node;
}

export interface DomIcons {
  type(item: RedarItem): SvgRecipe;
  star10: SvgRecipe;
  share10: SvgRecipe;
  download13: SvgRecipe;
  star13: SvgRecipe;
  starOff13: SvgRecipe;
  trash13: SvgRecipe;
}

const HEADER = 'padding: 8px 12px; font-size: 11px; font-weight: 600; color: #999; text-align: left; text-transform: uppercase;';
const ROW = 'border-bottom: 1px solid #f0efec; cursor: pointer; background: transparent;';
const ACTION = 'background: none; border: none; cursor: pointer; color: #bbb; padding: 3px; border-radius: 4px;';
const stop = (e: Event) => e.stopPropagation();

function action(title: string, icon: SVGSVGElement, onPress: () => void) {
  const button = el('button', ACTION, icon);
  button.title = title;
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    onPress();
  });
  button.addEventListener('dblclick', stop);
  return button;
}

export function buildDomTable(host: HTMLElement, items: RedarItem[], icons: DomIcons, onAction: (what: string, uid: string) => void) {
  const headRow = el('tr', 'border-bottom: 1px solid #E2E1DD;',
    el('th', HEADER, 'Nome'), el('th', `${HEADER} width: 80px;`, 'Dim.'),
    el('th', `${HEADER} width: 120px;`, 'Modificato'), el('th', `${HEADER} width: 80px;`));
  const body = document.createElement('tbody');
  for (const item of items) {
    const { uid, type, isFavorite } = item;
    const name = el('div', 'display: flex; align-items: center; gap: 8px;', svg(icons.type(item)),
      el('span', 'font-size: 13px; font-weight: 500;', item.name));
    if (isFavorite) name.append(svg(icons.star10));
    if ((item._count?.shares ?? 0) > 0) name.append(svg(icons.share10));
    const actions = el('div', 'display: flex; gap: 2px;');
    if (type === 'file') actions.append(action('Scarica', svg(icons.download13), () => onAction('download', uid)));
    actions.append(
      action('Preferiti', svg(isFavorite ? icons.starOff13 : icons.star13), () => onAction('favorite', uid)),
      action('Cestina', svg(icons.trash13), () => onAction('trash', uid)),
    );
    const row = el('tr', ROW,
      el('td', 'padding: 8px 12px;', name),
      el('td', 'padding: 8px; font-size: 12px; color: #999;', type === 'file' ? formatSize(item.size) : String(item._count?.children ?? 0)),
      el('td', 'padding: 8px; font-size: 11px; color: #bbb;', formatDate(item.updatedAt)),
      el('td', 'padding: 8px;', actions));
    row.addEventListener('mouseenter', () => (row.style.background = '#FAFAF8'));
    row.addEventListener('mouseleave', () => (row.style.background = 'transparent'));
    row.addEventListener('dblclick', () => onAction(type === 'folder' ? 'open' : 'download', uid));
    body.append(row);
  }
  host.append(el('table', 'width: 100%; border-collapse: collapse;', el('thead', '', headRow), body));
}
