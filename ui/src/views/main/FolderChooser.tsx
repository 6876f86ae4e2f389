// The folder chooser of "Sposta in…" and "Copia in…": a modal dialog that holds the focus, with
// the tree of folders (the ARIA tree pattern) from Home down, each folder's subfolders listed the
// first time it opens. Up and Down move through the rows drawn, Right opens a folder (or goes to
// its first subfolder), Left closes it (or goes to its parent), Home and End go to the ends,
// Enter chooses the folder that has the focus. The folders being moved or copied cannot be
// chosen, nor anything below them. Escape, "Annulla" or a press outside cancels.
import { useEffect, useId, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import type { Target } from '../../client/bulk';
import type { RedarItem } from '../../client/protocol';
import { Folder } from '../icons';
import { actionStyle, backdropStyle, boxStyle, buttonsStyle, cancelStyle, keepTabInside, titleStyle } from './dialogParts';
import { childNodes, homeNode, shownNodes, withNode, type FolderNode } from './folderTree';

const chooserStyle: CSSProperties = { ...boxStyle, width: 360 };
const headingStyle: CSSProperties = { ...titleStyle, marginBottom: 12 };
const treeStyle: CSSProperties = {
  listStyle: 'none',
  margin: 0,
  padding: 4,
  height: 260,
  overflow: 'auto',
  border: '1px solid #E2E1DD',
  borderRadius: 8,
};
const nodeStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 6,
  padding: '4px 6px',
  borderRadius: 6,
  fontSize: 13,
  color: '#1a1a1a',
  cursor: 'pointer',
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
};
const chosenStyle: CSSProperties = { ...nodeStyle, background: '#FEF3C7' };
const barredStyle: CSSProperties = { ...nodeStyle, color: '#767676', cursor: 'default' };
const noteStyle: CSSProperties = { fontSize: 12, color: '#767676', padding: '4px 6px' };
const lowerButtons: CSSProperties = { ...buttonsStyle, marginTop: 16 };

interface Props {
  title: string;
  confirmLabel: string;
  /** The folders directly inside `parentId`, or null when they could not be listed. */
  list(parentId: string | null): Promise<RedarItem[] | null>;
  /** Uids that cannot be chosen, with everything below them. */
  barred: ReadonlySet<string>;
  onChoose(target: Target): void;
  onCancel(): void;
}

const keyOf = (node: FolderNode) => node.uid ?? '';

export function FolderChooser({ title, confirmLabel, list, barred, onChoose, onCancel }: Props) {
  const titleId = useId();
  const [tree, setTree] = useState(homeNode);
  const [focusKey, setFocusKey] = useState('');
  const treeRef = useRef<HTMLUListElement>(null);
  const moveFocus = useRef(true);

  const load = (node: FolderNode) => {
    void list(node.uid).then((folders) => {
      setTree((t) => withNode(t, node.path, (n) => ({ ...n, children: folders && childNodes(n, folders) })));
    });
  };
  // Home's folders are listed as the chooser opens.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => load(homeNode()), []);

  const shown = shownNodes(tree);
  const at = Math.max(0, shown.findIndex((s) => keyOf(s.node) === focusKey));
  const current = shown[at];
  const isBarred = (node: FolderNode) => node.path.some((uid) => barred.has(uid));

  useEffect(() => {
    if (!moveFocus.current) return;
    moveFocus.current = false;
    treeRef.current?.querySelector<HTMLElement>('[role=treeitem][tabindex="0"]')?.focus();
  });

  const focusNode = (node: FolderNode) => {
    moveFocus.current = true;
    setFocusKey(keyOf(node));
  };
  const setOpen = (node: FolderNode, open: boolean) => {
    setTree((t) => withNode(t, node.path, (n) => ({ ...n, open })));
    if (open && node.children === undefined) load(node);
  };
  const choose = (node: FolderNode) => {
    if (!isBarred(node)) onChoose({ uid: node.uid, name: node.name, path: node.path });
  };

  const onTreeKey = (e: KeyboardEvent) => {
    const { node, parent } = current;
    const go: Record<string, (() => void) | undefined> = {
      ArrowDown: () => shown[at + 1] && focusNode(shown[at + 1].node),
      ArrowUp: () => shown[at - 1] && focusNode(shown[at - 1].node),
      Home: () => focusNode(shown[0].node),
      End: () => focusNode(shown[shown.length - 1].node),
      ArrowRight: () => {
        if (!node.open) setOpen(node, true);
        else if (node.children?.[0]) focusNode(node.children[0]);
      },
      ArrowLeft: () => {
        if (node.open && node.uid !== null) setOpen(node, false);
        else if (parent) focusNode(parent);
      },
      Enter: () => choose(node),
    };
    const run = go[e.key];
    if (!run) return;
    e.preventDefault();
    run();
  };

  // The focus stays inside: Tab goes round the tree's focused row and the two buttons.
  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      onCancel();
    } else if (e.key === 'Tab') {
      keepTabInside(e, '[role=treeitem][tabindex="0"], button:not([disabled])');
    }
  };

  const note = (node: FolderNode) => {
    if (!node.open) return null;
    if (node.children === undefined) return 'Caricamento...';
    if (node.children === null) return 'Cartelle non disponibili';
    return null;
  };
  return (
    <div style={backdropStyle} onMouseDown={(e) => e.target === e.currentTarget && onCancel()} onKeyDown={onKeyDown}>
      <div role="dialog" aria-modal="true" aria-labelledby={titleId} style={chooserStyle}>
        <h2 id={titleId} style={headingStyle}>
          {title}
        </h2>
        <ul ref={treeRef} role="tree" aria-label="Cartelle" style={treeStyle} onKeyDown={onTreeKey}>
          {shown.map(({ node, level, position, siblings }) => {
            const barredNode = isBarred(node);
            const focused = node === current.node;
            const waiting = note(node);
            return (
              <li
                key={keyOf(node)}
                role="treeitem"
                aria-level={level}
                aria-posinset={position}
                aria-setsize={siblings}
                aria-expanded={node.children?.length === 0 ? undefined : node.open}
                aria-selected={focused}
                aria-disabled={barredNode || undefined}
                tabIndex={focused ? 0 : -1}
                style={{ ...(barredNode ? barredStyle : focused ? chosenStyle : nodeStyle), paddingLeft: 6 + (level - 1) * 16 }}
                onClick={() => {
                  focusNode(node);
                  if (node.uid !== null) setOpen(node, !node.open);
                }}
                onDoubleClick={() => choose(node)}
              >
                <Folder size={14} color="#F59E0B" aria-hidden="true" />
                {node.name}
                {waiting ? <span style={noteStyle}>{waiting}</span> : null}
              </li>
            );
          })}
        </ul>
        <div style={lowerButtons}>
          <button type="button" style={cancelStyle} onClick={onCancel}>
            Annulla
          </button>
          <button type="button" style={actionStyle} disabled={isBarred(current.node)} onClick={() => choose(current.node)}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
