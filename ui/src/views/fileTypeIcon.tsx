import type { ReactElement } from 'react';
import { Archive, FileIcon, FileText, Film, Folder, ImageIcon, Music } from './icons';

/** The listing's type icon: folder, or a file icon chosen by media type (case-sensitive tests). */
export function fileTypeIcon(mimeType: string | null | undefined, type: string, size = 18): ReactElement {
  if (type === 'folder') return <Folder size={size} color="#FCD34D" />;
  const mime = typeof mimeType === 'string' ? mimeType : '';
  if (mime.startsWith('image/')) return <ImageIcon size={size} color="#60a5fa" />;
  if (mime.startsWith('video/')) return <Film size={size} color="#a78bfa" />;
  if (mime.startsWith('audio/')) return <Music size={size} color="#34d399" />;
  if (mime.includes('pdf')) return <FileText size={size} color="#f87171" />;
  if (mime.includes('zip') || mime.includes('rar')) return <Archive size={size} color="#f59e0b" />;
  return <FileIcon size={size} color="#999" />;
}
