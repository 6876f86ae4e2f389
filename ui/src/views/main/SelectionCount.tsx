// How many rows are selected, said to screen readers (a polite live region, always present); the
// rows' own colour shows which they are.
import type { CSSProperties } from 'react';

const hiddenStyle: CSSProperties = {
  position: 'absolute',
  width: 1,
  height: 1,
  overflow: 'hidden',
  clipPath: 'inset(50%)',
  whiteSpace: 'nowrap',
};

export function selectionText(count: number): string {
  if (count === 0) return '';
  return count === 1 ? '1 elemento selezionato' : `${count} elementi selezionati`;
}

export function SelectionCount({ count }: { count: number }) {
  return (
    <div role="status" style={hiddenStyle}>
      {selectionText(count)}
    </div>
  );
}
