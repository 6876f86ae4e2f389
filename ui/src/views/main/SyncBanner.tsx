// The bar under the toolbar while the desktop's sync waits for the user or has stopped: a held pass
// says how many files it would remove and offers to let it go on, after a question; an error gives
// the service's words and what to check; a call the service refused (a folder of another account's,
// one it cannot use) says so and what to do.
import { useState, type CSSProperties } from 'react';
import { errorAdvice, heldQuestion, heldSummary, type SyncStatus } from '../../client/sync';
import { centredRow, divider, plainButton } from '../styles';
import { ConfirmDialog } from './ConfirmDialog';

const bannerStyle: CSSProperties = {
  ...centredRow,
  justifyContent: 'space-between',
  gap: 12,
  padding: '8px 16px',
  background: '#FFFBEB',
  borderBottom: divider,
  fontSize: 13,
  color: '#92400e',
};
const actionStyle: CSSProperties = {
  ...plainButton,
  padding: '4px 12px',
  border: '1px solid #fcd34d',
  borderRadius: 8,
  fontSize: 12,
  color: '#92400e',
  flexShrink: 0,
};

export function SyncBanner({ sync, onAllowRemoval }: { sync: SyncStatus; onAllowRemoval(): void }) {
  const [asking, setAsking] = useState(false);
  if (sync.state === 'held') {
    return (
      <div role="alert" style={bannerStyle}>
        <span>{heldSummary(sync.message)} Controlla che non sia un errore prima di consentirlo.</span>
        <button type="button" style={actionStyle} onClick={() => setAsking(true)}>
          Consenti la rimozione
        </button>
        {asking ? (
          <ConfirmDialog
            question={heldQuestion(sync.message)}
            detail="I file rimossi finiscono nel cestino del drive o del computer, da cui si possono recuperare."
            confirmLabel="Rimuovi"
            onConfirm={() => {
              setAsking(false);
              onAllowRemoval();
            }}
            onCancel={() => setAsking(false)}
          />
        ) : null}
      </div>
    );
  }
  if (sync.state === 'error') {
    return (
      <div role="alert" style={bannerStyle}>
        <span>
          Sincronizzazione ferma: {sync.message || 'errore sconosciuto'}. {errorAdvice(sync.message)}
        </span>
      </div>
    );
  }
  if (sync.problem) {
    return (
      <div role="alert" style={bannerStyle}>
        <span>{sync.problem}</span>
      </div>
    );
  }
  return null;
}
