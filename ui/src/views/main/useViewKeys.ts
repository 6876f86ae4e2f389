// Keys of the whole main view: Ctrl+F to the search field, F5 and Ctrl+R list again (the document
// is never reloaded), Alt+ArrowUp goes to the parent folder.
import { useEffect, type RefObject } from 'react';
import type { BreadcrumbEntry } from '../../client/protocol';

/**
 * The folder above `currentFolder`: the breadcrumb's entry before it, or the root (null) when it
 * is the first entry; undefined at the root, or when the breadcrumb does not end at the current
 * folder (a search or the trash is shown), so that nothing happens.
 */
export function parentFolder(currentFolder: string | null, breadcrumb: readonly BreadcrumbEntry[]): string | null | undefined {
  if (currentFolder === null || breadcrumb.length === 0) return undefined;
  if (breadcrumb[breadcrumb.length - 1].uid !== currentFolder) return undefined;
  return breadcrumb.length >= 2 ? breadcrumb[breadcrumb.length - 2].uid : null;
}

interface ViewKeys {
  searchField: RefObject<HTMLInputElement | null>;
  refresh(): void;
  /** Goes to the parent folder, when there is one. */
  goUp(): void;
}

export function useViewKeys({ searchField, refresh, goUp }: ViewKeys): void {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      const ctrlOnly = e.ctrlKey && !e.altKey && !e.metaKey;
      if (ctrlOnly && !e.shiftKey && key === 'f') {
        e.preventDefault(); // not the platform's find bar
        searchField.current?.focus();
        searchField.current?.select();
      } else if (key === 'F5' || (ctrlOnly && key === 'r')) {
        e.preventDefault(); // never a reload of the document
        if (!e.repeat) refresh();
      } else if (key === 'ArrowUp' && e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
        e.preventDefault();
        goUp();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [searchField, refresh, goUp]);
}
