// The folder chooser's tree as a value: each folder's children are listed the first time it is
// opened, and the tree drawn is the list of the open folders' rows, depth first.
import type { RedarItem } from '../../client/protocol';

export interface FolderNode {
  /** Null for Home, the root. */
  uid: string | null;
  name: string;
  /** The uids from the root's first folder down to this one, itself included ([] for Home). */
  path: string[];
  open: boolean;
  /** Undefined until listed; null when the listing failed. */
  children?: FolderNode[] | null;
}

export interface ShownNode {
  node: FolderNode;
  level: number;
  /** Its position among its siblings, from 1, and how many they are. */
  position: number;
  siblings: number;
  parent: FolderNode | null;
}

export const homeNode = (): FolderNode => ({ uid: null, name: 'Home', path: [], open: true });

export function childNodes(parent: FolderNode, folders: readonly RedarItem[]): FolderNode[] {
  return folders.map((f) => ({ uid: f.uid, name: f.name, path: [...parent.path, f.uid], open: false }));
}

/** The rows drawn: every node whose ancestors are all open. */
export function shownNodes(root: FolderNode): ShownNode[] {
  const out: ShownNode[] = [];
  const walk = (node: FolderNode, level: number, position: number, siblings: number, parent: FolderNode | null) => {
    out.push({ node, level, position, siblings, parent });
    if (!node.open || !node.children) return;
    node.children.forEach((child, i, all) => walk(child, level + 1, i + 1, all.length, node));
  };
  walk(root, 1, 1, 1, null);
  return out;
}

/** A copy of the tree with `change` applied to the node at `path` (Home is []). */
export function withNode(root: FolderNode, path: readonly string[], change: (n: FolderNode) => FolderNode): FolderNode {
  if (path.length === 0) return change(root);
  const [first, ...rest] = path;
  return {
    ...root,
    children: root.children?.map((child) => (child.uid === first ? withNode(child, rest, change) : child)),
  };
}
