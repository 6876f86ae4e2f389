// The content area, the view's one scrolling container: "Caricamento..." while a listing runs (in a
// polite live region that is always there, so that each listing is announced), the empty message,
// or the table. It remembers how far the table was scrolled in the place
// listed (folder, search text, trash mode): when a listing of the same place returns the table,
// it comes back at that offset; a new place starts at the top.
import { useCallback, useLayoutEffect, useRef, type CSSProperties, type Ref } from 'react';
import type { BrowserOps } from '../../client/browser';
import type { RedarItem } from '../../client/protocol';
import type { RenameState } from '../../client/state';
import { HardDrive } from '../icons';
import { ListingTable, type ListingTableHandle } from './ListingTable';

const areaStyle: CSSProperties = { flex: 1, overflow: 'auto' };
const loadingStyle: CSSProperties = { textAlign: 'center', padding: 60, color: '#999' };
const emptyStyle: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  textAlign: 'center',
  padding: 80,
};

interface Props {
  loading: boolean;
  items: RedarItem[];
  trashMode: boolean;
  /** Names the place listed; any text that differs for another folder, search text or trash mode. */
  place: string;
  rename?: RenameState | null;
  ops: BrowserOps;
  tableRef?: Ref<ListingTableHandle>;
}

export function ContentArea({ loading, items, trashMode, place, rename = null, ops, tableRef }: Props) {
  const kept = useRef({ place, top: 0 });
  const keepTop = useCallback((top: number) => {
    kept.current = { place, top };
  }, [place]);
  const keptTop = useCallback(() => (kept.current.place === place ? kept.current.top : 0), [place]);
  // Any other place forgets the offset, also one shown only as "Caricamento..." or empty.
  useLayoutEffect(() => {
    if (kept.current.place !== place) kept.current = { place, top: 0 };
  }, [place]);

  let content = null; // while a listing runs, the live region's text alone
  if (!loading && items.length === 0) {
    content = (
      <div style={emptyStyle}>
        <HardDrive size={40} color="#E2E1DD" />
        <p style={{ color: '#999', marginTop: 12, fontSize: 14 }}>{trashMode ? 'Cestino vuoto' : 'Nessun file'}</p>
        <p style={{ color: '#ccc', fontSize: 12, marginTop: 4 }}>Trascina file qui o clicca Carica</p>
      </div>
    );
  } else if (!loading) {
    // A new place draws a new table, which starts at the top.
    content = (
      <ListingTable
        key={place}
        items={items}
        trashMode={trashMode}
        rename={rename}
        ops={ops}
        keptScrollTop={keptTop}
        onScrollTop={keepTop}
        handleRef={tableRef}
      />
    );
  }
  return (
    <div style={areaStyle}>
      <div role="status">{loading ? <div style={loadingStyle}>Caricamento...</div> : null}</div>
      {content}
    </div>
  );
}
