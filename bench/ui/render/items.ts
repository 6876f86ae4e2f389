// A listing of n items with the mix a real drive shows: folders, files of every icon kind,
// favourites and shared items.
import type { RedarItem } from '../../../ui/src/client/protocol';

const MIME = ['image/png', 'video/mp4', 'audio/mpeg', 'application/pdf', 'application/zip', 'text/plain', null];

export function makeItems(n: number): RedarItem[] {
  return Array.from({ length: n }, (_, i) => {
    const isFolder = i % 10 === 0;
    return {
      uid: `u${i}`,
      name: isFolder ? `Cartella ${i}` : `documento-${String(i).padStart(5, '0')}.dat`,
      type: isFolder ? 'folder' : 'file',
      mimeType: isFolder ? null : MIME[i % MIME.length],
      size: (i * 7919) % 50_000_000,
      updatedAt: new Date(Date.UTC(2026, i % 12, (i % 28) + 1, i % 24, i % 60)).toISOString(),
      isFavorite: i % 7 === 0,
      _count: { shares: i % 11 === 0 ? 1 : 0, children: isFolder ? i % 40 : 0 },
    };
  });
}
