// The bar that offers, after a start, to go on with the large uploads the app had not finished
// when it was last closed. A page cannot keep hold of a file across a restart, so "Riprendi…"
// opens the file picker for the user to pick the same files again; the app goes on with each
// picked file that has the name, size and modification time of an unfinished one. "Scarta" ends
// them on the service.
import { useId, type CSSProperties } from 'react';
import type { ResumeRecord } from '../../client/uploadRecords';
import { formatSize } from '../format';
import { centredRow, divider, plainButton } from '../styles';
import { openPicker } from './filePicker';

const barStyle: CSSProperties = {
  ...centredRow,
  gap: 8,
  padding: '8px 16px',
  background: '#FFFBEB',
  borderBottom: divider,
  fontSize: 12,
  color: '#1a1a2e',
};
const buttonStyle: CSSProperties = {
  ...plainButton,
  padding: '4px 12px',
  border: '1px solid #D4A017',
  borderRadius: 8,
  fontSize: 12,
  color: '#1a1a2e',
  flexShrink: 0,
};
const textStyle: CSSProperties = { flex: 1, minWidth: 0, overflowWrap: 'anywhere' };

interface Props {
  records: ResumeRecord[];
  onResume(files: FileList): void;
  onDiscard(): void;
}

export function ResumeOffer({ records, onResume, onDiscard }: Props) {
  const textId = useId();
  const names = records.map((r) => `${r.name} (${formatSize(r.size)})`).join(', ');
  return (
    <div role="region" aria-labelledby={textId} style={barStyle}>
      <span id={textId} style={textStyle}>
        {`Caricamenti interrotti: ${names}. Per riprenderli scegli di nuovo gli stessi file.`}
      </span>
      <button type="button" style={buttonStyle} onClick={() => openPicker({ folder: false }, onResume)}>
        Riprendi…
      </button>
      <button type="button" style={buttonStyle} onClick={onDiscard}>
        Scarta
      </button>
    </div>
  );
}
