// A listing answer of n items shaped like the drive service's: folders, files of every icon kind,
// favourites and shared items, with the path and the storage figures.
const MIME = ['image/png', 'video/mp4', 'audio/mpeg', 'application/pdf', 'application/zip', 'text/plain', null];

export function listingBody(n) {
  const files = Array.from({ length: n }, (_, i) => {
    const isFolder = i % 10 === 0;
    return {
      uid: `item-${n}-${i}`,
      name: isFolder ? `Cartella ${i}` : `documento-${String(i).padStart(5, '0')}.dat`,
      type: isFolder ? 'folder' : 'file',
      mimeType: isFolder ? null : MIME[i % MIME.length],
      size: isFolder ? 0 : (i * 7919) % 50_000_000,
      parentId: null,
      isFavorite: i % 7 === 0,
      isDeleted: false,
      createdAt: new Date(Date.UTC(2026, i % 12, (i % 28) + 1)).toISOString(),
      updatedAt: new Date(Date.UTC(2026, i % 12, (i % 28) + 1, i % 24, i % 60)).toISOString(),
      _count: { shares: i % 11 === 0 ? 1 : 0, children: isFolder ? i % 40 : 0 },
    };
  });
  return { files, breadcrumb: [], storage: { used: 1_234_567_890, limit: 5_368_709_120, percentage: 23 } };
}
