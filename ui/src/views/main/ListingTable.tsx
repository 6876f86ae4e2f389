// The listing table. Rows are memoised: hovering one row redraws only that row. The keyboard
// (one Tab stop for the table, the row keys) comes from useRowKeys.
import { memo, useState, type CSSProperties, type MouseEvent, type ReactNode } from 'react';
import type { BrowserOps } from '../../client/browser';
import type { RedarItem } from '../../client/protocol';
import { fileTypeIcon } from '../fileTypeIcon';
import { formatDate, formatSize } from '../format';
import { Download, RefreshCw, Share2, Star, StarOff, Trash2 } from '../icons';
import { centredRow, divider, headerCellStyle, rowActionStyle } from '../styles';
import { openItem, useRowKeys } from './useRowKeys';

const rowStyle: CSSProperties = { borderBottom: '1px solid #f0efec', cursor: 'pointer', background: 'transparent' };
const hoveredRowStyle: CSSProperties = { ...rowStyle, background: '#FAFAF8' };
const nameCellStyle: CSSProperties = { padding: '8px 12px' };
const nameBoxStyle: CSSProperties = { ...centredRow, gap: 8 };
const nameStyle: CSSProperties = { fontSize: 13, fontWeight: 500 };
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
  /** The row's position in the listing. */
  index: number;
  /** Whether the row holds the listing's Tab stop. */
  active: boolean;
  trashMode: boolean;
  ops: BrowserOps;
}

const Row = memo(function Row({ item, index, active, trashMode, ops }: RowProps) {
  const [hovered, setHovered] = useState(false);
  const { uid, type, isFavorite } = item;
  const tabIndex = active ? 0 : -1;
  const shares = item._count?.shares ?? 0;
  const children = item._count?.children ?? 0;
  return (
    <tr
      style={hovered ? hoveredRowStyle : rowStyle}
      tabIndex={tabIndex}
      data-row-index={index}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onDoubleClick={() => openItem(ops, item)}
    >
      <td style={nameCellStyle}>
        <div style={nameBoxStyle}>
          {fileTypeIcon(item.mimeType, type)}
          <span style={nameStyle}>{item.name}</span>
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

interface Props {
  items: RedarItem[];
  trashMode: boolean;
  ops: BrowserOps;
}

export function ListingTable({ items, trashMode, ops }: Props) {
  const { active, bodyProps } = useRowKeys(items, trashMode, ops);
  return (
    <table style={{ width: '100%', borderCollapse: 'collapse' }}>
      <thead>
        <tr style={{ borderBottom: divider }}>
          <th style={headerCellStyle}>Nome</th>
          <th style={{ ...headerCellStyle, width: 80 }}>Dim.</th>
          <th style={{ ...headerCellStyle, width: 120 }}>Modificato</th>
          <th style={{ ...headerCellStyle, width: 80 }} aria-label="Azioni" />
        </tr>
      </thead>
      <tbody {...bodyProps}>
        {items.map((item, index) => (
          <Row key={item.uid} item={item} index={index} active={index === active} trashMode={trashMode} ops={ops} />
        ))}
      </tbody>
    </table>
  );
}
