// The content area: "Caricamento..." while a listing runs (in a polite live region that is always
// there, so that each listing is announced), the empty message, or the table.
import type { CSSProperties } from 'react';
import type { BrowserOps } from '../../client/browser';
import type { RedarItem } from '../../client/protocol';
import { HardDrive } from '../icons';
import { ListingTable } from './ListingTable';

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
  ops: BrowserOps;
}

export function ContentArea({ loading, items, trashMode, ops }: Props) {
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
    content = <ListingTable items={items} trashMode={trashMode} ops={ops} />;
  }
  return (
    <div style={areaStyle}>
      <div role="status">{loading ? <div style={loadingStyle}>Caricamento...</div> : null}</div>
      {content}
    </div>
  );
}
