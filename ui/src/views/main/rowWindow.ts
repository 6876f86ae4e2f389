// Which rows of a long listing are drawn: those in view plus a margin. Pure arithmetic over one
// fixed row height, so that the table can size its scrollbar for every row while drawing few.

/** Up to this many items every row is drawn; above it only the window. */
export const WINDOW_THRESHOLD = 200;
/** Rows drawn beyond each edge of the view, so that a short scroll shows rows already drawn. */
export const OVERSCAN = 12;

/** The geometry of the scrolling container and of the table's body inside it, in CSS pixels. */
export interface RowGeometry {
  count: number;
  rowHeight: number;
  /** Distance from the top of the scrolled content to the first body row. */
  bodyTop: number;
  scrollTop: number;
  viewportHeight: number;
}

/** Rows [start, end) of the listing. */
export interface RowRange {
  start: number;
  end: number;
}

export const isWindowed = (count: number) => count > WINDOW_THRESHOLD;

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

/** The rows to draw: all of them for a short listing, else those in view plus `OVERSCAN` each side. */
export function rowRange({ count, rowHeight, bodyTop, scrollTop, viewportHeight }: RowGeometry): RowRange {
  if (!isWindowed(count) || !(rowHeight > 0)) return { start: 0, end: count };
  const first = Math.floor((scrollTop - bodyTop) / rowHeight);
  const last = Math.ceil((scrollTop + Math.max(viewportHeight, 0) - bodyTop) / rowHeight);
  const start = clamp(first - OVERSCAN, 0, count);
  return { start, end: clamp(last + OVERSCAN, start, count) };
}

/**
 * The offset that brings row `index`, spanning [top, top + height) of the scrolled content, wholly
 * into view with the least movement: unchanged when it is in view already, else its top or its
 * bottom at the view's edge. Moving up to the first row goes to the very top, so that the header
 * shows again.
 */
export function scrollTopToShowRow(
  index: number,
  top: number,
  height: number,
  scrollTop: number,
  viewportHeight: number,
): number {
  let next = scrollTop;
  if (top < scrollTop) next = top;
  else if (top + height > scrollTop + viewportHeight) next = Math.max(top + height - viewportHeight, 0);
  return index === 0 && next < scrollTop ? 0 : next;
}

/** The same for a row not drawn, placed by the one row height. */
export function scrollTopFor(index: number, { rowHeight, bodyTop, scrollTop, viewportHeight }: RowGeometry): number {
  return scrollTopToShowRow(index, bodyTop + index * rowHeight, rowHeight, scrollTop, viewportHeight);
}
