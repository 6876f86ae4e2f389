// The listing table, drawn inside the content area's scrolling container (the one scrollbar).
// A long listing draws only the rows in view plus a margin, between two spacer rows that give the
// scrollbar the height of every row; a short one draws every row. Rows are memoised and keyed by
// `uid`: hovering one row redraws only that row, and a row keeps its element (with its hover and
// focus) while the drawn window moves. The keyboard (one Tab stop for the table, the row keys) comes
// from useRowKeys. Each drawn row asks the selection (useSelection) whether it is selected: a row
// costs the same to draw whatever the selection holds, and a change redraws only the rows it
// changes. Rows outside the trash can be dragged (useFileActions takes the drop); a folder row is a
// place to drop them.
import {
  memo,
  useCallback,
  useContext,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
  type Ref,
} from 'react';
import { flushSync } from 'react-dom';
import type { BrowserOps } from '../../client/browser';
import type { RedarItem } from '../../client/protocol';
import type { RenameState } from '../../client/state';
import { fileTypeIcon } from '../fileTypeIcon';
import { formatDate, formatSize } from '../format';
import { Download, RefreshCw, Share2, Star, StarOff, Trash2 } from '../icons';
import { centredRow, divider, headerCellStyle, rowActionStyle } from '../styles';
import { RenameField } from './RenameField';
import { isWindowed, rowRange, scrollTopFor, scrollTopToShowRow, type RowRange } from './rowWindow';
import { openItem, rowElement, useRowKeys } from './useRowKeys';
import { SelectionContext } from './useSelection';

const rowStyle: CSSProperties = { borderBottom: '1px solid #f0efec', cursor: 'pointer', background: 'transparent' };
const hoveredRowStyle: CSSProperties = { ...rowStyle, background: '#FAFAF8' };
const selectedRowStyle: CSSProperties = { ...rowStyle, background: '#FEF3C7' };
const dropRowStyle: CSSProperties = { ...selectedRowStyle, outline: '2px solid #F59E0B', outlineOffset: -2 };
// A name too long for its column ends in an ellipsis instead of wrapping or widening the table, so
// that every row has one height (as the windowed table needs) and the listing never scrolls
// sideways; the zero maximum width lets the column take what the other columns leave. The whole
// name is the row's tooltip, and stays whole in the text that screen readers read. Search and
// trash listings give each item its folder's path, shown under the name ("Home" at the root).
const nameCellStyle: CSSProperties = { padding: '8px 12px', maxWidth: 0 };
const cutText: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };
const nameBoxStyle: CSSProperties = { ...centredRow, gap: 8 };
const nameStyle: CSSProperties = { fontSize: 13, fontWeight: 500, minWidth: 0, ...cutText };
const nameLinesStyle: CSSProperties = { display: 'flex', flexDirection: 'column', minWidth: 0 };
// Dark enough for WCAG AA's 4.5:1 on the rows' #fafaf8 as well as on white.
const locationStyle: CSSProperties = { ...cutText, fontSize: 11, color: '#6b6b6b' };
const spacerCellStyle: CSSProperties = { padding: 0, border: 'none' };
const sizeCellStyle: CSSProperties = { padding: 8, fontSize: 12, color: '#999' };
const dateCellStyle: CSSProperties = { padding: 8, fontSize: 11, color: '#bbb' };
const actionsCellStyle: CSSProperties = { padding: 8 };
const actionsBoxStyle: CSSProperties = { display: 'flex', gap: 2 };
const deleteStyle: CSSProperties = { ...rowActionStyle, color: '#f87171' };

const stopEvent = (e: MouseEvent) => e.stopPropagation();

interface ActionProps {
  title: string;
  onPress(): unknown;
  style?: CSSProperties;
  /** 0 for the buttons of the row that holds the listing's Tab stop, -1 for the others. */
  tabIndex: number;
  children: ReactNode;
}

/** A row button; neither its clicks nor its double clicks reach the row. */
function RowAction({ title, onPress, style = rowActionStyle, tabIndex, children }: ActionProps) {
  return (
    <button
      type="button"
      title={title}
      tabIndex={tabIndex}
      style={style}
      onClick={(e) => {
        e.stopPropagation();
        void onPress();
      }}
      onDoubleClick={stopEvent}
    >
      {children}
    </button>
  );
}

interface RowProps {
  item: RedarItem;
  /** Position in the listing, counted from 0. */
  index: number;
  /** Whether the row holds the listing's Tab stop. */
  active: boolean;
  trashMode: boolean;
  /** In a windowed table, the one height of every row (a row drawn taller raises it); else none. */
  height: number | null;
  /** The name being typed when this row's name is edited in place; else null. */
  rename: RenameState | null;
  ops: BrowserOps;
  selected?: boolean;
  /** Whether dragged rows would land in this folder row now. */
  dropping?: boolean;
}

const Row = memo(function Row({ item, index, active, trashMode, height, rename, ops, selected = false, dropping = false }: RowProps) {
  const [hovered, setHovered] = useState(false);
  const tabIndex = active ? 0 : -1;
  const windowed = height !== null;
  const style = dropping ? dropRowStyle : selected ? selectedRowStyle : hovered ? hoveredRowStyle : rowStyle;
  const { uid, type, isFavorite } = item;
  const shares = item._count?.shares ?? 0;
  const children = item._count?.children ?? 0;
  return (
    <tr
      aria-rowindex={index + 2}
      data-row-index={index}
      title={item.name}
      tabIndex={tabIndex}
      aria-selected={selected}
      draggable={!trashMode}
      data-drop-folder={type === 'folder' && !trashMode ? uid : undefined}
      style={windowed ? { ...style, height } : style}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onDoubleClick={() => openItem(ops, item)}
    >
      <td style={nameCellStyle}>
        <div style={nameBoxStyle}>
          {fileTypeIcon(item.mimeType, type)}
          {rename ? (
            <RenameField
              rename={rename}
              onText={ops.setRenameText}
              onCommit={() => void ops.commitRename()}
              onCancel={ops.cancelRename}
            />
          ) : typeof item.location === 'string' ? (
            <div style={nameLinesStyle}>
              <span style={nameStyle}>{item.name}</span>
              <span style={locationStyle}>{item.location === '' ? 'Home' : item.location}</span>
            </div>
          ) : (
            <span style={nameStyle}>{item.name}</span>
          )}
          {isFavorite ? <Star size={10} color="#FCD34D" fill="#FCD34D" /> : null}
          {shares > 0 ? <Share2 size={10} color="#60a5fa" /> : null}
        </div>
      </td>
      <td style={sizeCellStyle}>{type === 'file' ? formatSize(item.size) : String(children)}</td>
      <td style={dateCellStyle}>{formatDate(item.updatedAt)}</td>
      <td style={actionsCellStyle}>
        <div style={actionsBoxStyle}>
          {trashMode ? (
            <>
              <RowAction title="Ripristina" tabIndex={tabIndex} onPress={() => ops.restoreItem(uid)}>
                <RefreshCw size={13} />
              </RowAction>
              <RowAction title="Elimina" tabIndex={tabIndex} style={deleteStyle} onPress={() => ops.deleteItem(uid)}>
                <Trash2 size={13} />
              </RowAction>
            </>
          ) : (
            <>
              {type === 'file' ? (
                <RowAction title="Scarica" tabIndex={tabIndex} onPress={() => ops.downloadItem(uid)}>
                  <Download size={13} />
                </RowAction>
              ) : null}
              <RowAction title="Preferiti" tabIndex={tabIndex} onPress={() => ops.toggleFavorite(uid, isFavorite)}>
                {isFavorite ? <StarOff size={13} /> : <Star size={13} />}
              </RowAction>
              <RowAction title="Cestina" tabIndex={tabIndex} onPress={() => ops.moveToTrash(uid)}>
                <Trash2 size={13} />
              </RowAction>
            </>
          )}
        </div>
      </td>
    </tr>
  );
});

/** What the main view may ask of the table beyond drawing it. */
export interface ListingTableHandle {
  /**
   * Scrolls the least needed to show row `index` (counted from 0) wholly, draws the rows around
   * it at once, and returns its row element; null when there is no such row.
   */
  scrollToIndex(index: number): HTMLTableRowElement | null;
}

interface Props {
  items: RedarItem[];
  trashMode: boolean;
  rename?: RenameState | null;
  ops: BrowserOps;
  /** Tells the offset to scroll to when the table appears (clamped to its length by the browser). */
  keptScrollTop?(): number;
  /** Told the offset whenever the container scrolls or the table is drawn. */
  onScrollTop?(top: number): void;
  handleRef?: Ref<ListingTableHandle>;
}

interface Measure {
  rowHeight: number;
  bodyTop: number;
}

// Starting figures, replaced by what the browser lays out once rows are drawn; the row height
// measured last is kept for the next table, so that it usually needs no second drawing.
let knownRowHeight = 35;
const ESTIMATED_BODY_TOP = 33;
const ESTIMATED_VIEWPORT = 800;

const itemRows = (body: HTMLTableSectionElement) =>
  body.querySelectorAll<HTMLTableRowElement>(':scope > tr[data-row-index]');

/** Where `el` starts in the scrolled content of `box`. */
const topIn = (box: HTMLElement, el: Element) =>
  el.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;

/**
 * The height every row is given: the tallest drawn row's, in whole pixels (rows differ by a
 * fraction of a pixel with their icons), so that the spacers match the rows exactly. Also where
 * the body starts in the scrolled content. Null without layout.
 */
function measureRows(box: HTMLElement, body: HTMLTableSectionElement): Measure | null {
  const rows = itemRows(body);
  if (rows.length === 0) return null;
  let tallest = 0;
  for (const row of rows) tallest = Math.max(tallest, row.getBoundingClientRect().height);
  if (!(tallest > 0)) return null;
  const rowHeight = Math.ceil(tallest - 0.01);
  const bodyTop = topIn(box, body);
  return { rowHeight, bodyTop };
}

const sameRange = (a: RowRange, b: RowRange) => a.start === b.start && a.end === b.end;

function SpacerRow({ height }: { height: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden="true" style={{ height }}>
      <td colSpan={4} style={spacerCellStyle} />
    </tr>
  );
}

/** Drawn inside its scrolling container, which it reads as its parent element. */
export function ListingTable({ items, trashMode, rename = null, ops, keptScrollTop, onScrollTop, handleRef }: Props) {
  const count = items.length;
  const windowed = isWindowed(count);
  const tableRef = useRef<HTMLTableElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  // The table's own element is in place before its effects run, unlike a ref held by a parent.
  const scroller = useCallback(() => tableRef.current?.parentElement ?? null, []);
  const [measure, setMeasure] = useState<Measure>({ rowHeight: knownRowHeight, bodyTop: ESTIMATED_BODY_TOP });
  const [initialScrollTop] = useState(() => keptScrollTop?.() ?? 0);
  const [view, setView] = useState({ top: initialScrollTop, height: ESTIMATED_VIEWPORT });
  const range = rowRange({ count, ...measure, scrollTop: view.top, viewportHeight: view.height });
  // What the last drawing used, for the handlers that run between drawings.
  const drawn = useRef({ count, measure, range });
  const restorePending = useRef(true);

  /** Draws again when the container's offset or height calls for another window of rows. */
  const follow = useCallback(() => {
    const box = scroller();
    if (!box) return;
    const top = box.scrollTop;
    const height = box.clientHeight;
    onScrollTop?.(top);
    const { count, measure, range } = drawn.current;
    const next = rowRange({ count, ...measure, scrollTop: top, viewportHeight: height });
    if (!sameRange(next, range)) setView({ top, height });
  }, [scroller, onScrollTop]);

  // After every drawing, before it is painted: measure, restore the offset once, pick the window.
  // It runs after every drawing on purpose (no dependency list): what it measures is what was drawn.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    drawn.current = { count, measure, range };
    const box = scroller();
    const body = bodyRef.current;
    if (!box || !body) return;
    if (windowed) {
      const measured = measureRows(box, body);
      if (
        measured &&
        (Math.abs(measured.rowHeight - measure.rowHeight) > 0.01 || Math.abs(measured.bodyTop - measure.bodyTop) > 0.5)
      ) {
        knownRowHeight = measured.rowHeight;
        setMeasure(measured); // drawn again at once, with the spacers sized from the real height
        return;
      }
    }
    if (restorePending.current) {
      restorePending.current = false;
      box.scrollTop = initialScrollTop;
    }
    follow();
  });

  useLayoutEffect(() => {
    const box = scroller();
    if (!box) return;
    box.addEventListener('scroll', follow, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    resize?.observe(box);
    return () => {
      box.removeEventListener('scroll', follow);
      resize?.disconnect();
    };
  }, [scroller, follow]);

  /**
   * Scrolls the least needed to show row `index` wholly, draws the rows around it at once, and
   * returns its row element; null when there is no such row. Not for use while React draws.
   */
  const revealRow = useCallback(
    (index: number): HTMLTableRowElement | null => {
      const box = scroller();
      const body = bodyRef.current;
      const { count, measure } = drawn.current;
      if (!box || !body || !(index >= 0 && index < count)) return null;
      const shown = rowElement(body, index);
      const viewportHeight = box.clientHeight;
      const scrollTop = box.scrollTop;
      if (shown) {
        // A drawn row is placed by its own box, whatever the heights of the rows before it.
        const height = shown.getBoundingClientRect().height;
        box.scrollTop = scrollTopToShowRow(index, topIn(box, shown), height, scrollTop, viewportHeight);
      } else {
        box.scrollTop = scrollTopFor(index, { count, ...measure, scrollTop, viewportHeight });
      }
      flushSync(follow);
      return rowElement(body, index);
    },
    [scroller, follow],
  );
  useImperativeHandle(handleRef, () => ({ scrollToIndex: revealRow }), [revealRow]);

  // The Tab stop stays on a drawn row: when the active row lies outside the drawn window, the first
  // row drawn holds it, so Tab always reaches the listing.
  const { active, bodyProps } = useRowKeys(items, trashMode, ops, bodyRef, revealRow);
  const selection = useContext(SelectionContext);
  const stop = active >= range.start && active < range.end ? active : range.start;

  const drawnItems = items.slice(range.start, range.end);
  return (
    <table ref={tableRef} aria-rowcount={count + 1} style={{ width: '100%', borderCollapse: 'collapse' }}>
      <thead>
        <tr aria-rowindex={1} style={{ borderBottom: divider }}>
          <th scope="col" style={headerCellStyle}>
            Nome
          </th>
          <th scope="col" style={{ ...headerCellStyle, width: 80 }}>
            Dim.
          </th>
          <th scope="col" style={{ ...headerCellStyle, width: 120 }}>
            Modificato
          </th>
          <th scope="col" style={{ ...headerCellStyle, width: 80 }} aria-label="Azioni" />
        </tr>
      </thead>
      <tbody {...bodyProps}>
        <SpacerRow height={range.start * measure.rowHeight} />
        {drawnItems.map((item, i) => (
          <Row
            key={item.uid}
            item={item}
            index={range.start + i}
            active={range.start + i === stop}
            trashMode={trashMode}
            height={windowed ? measure.rowHeight : null}
            rename={rename?.uid === item.uid ? rename : null}
            ops={ops}
            selected={selection?.selected.has(item.uid)}
            dropping={selection?.dropTarget === item.uid}
          />
        ))}
        <SpacerRow height={(count - range.end) * measure.rowHeight} />
      </tbody>
    </table>
  );
}
