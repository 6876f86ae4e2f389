// Renaming in place: F2 opens the field on the row, Enter sends the name with the item's version
// in If-Match, Escape gives the old name back; each refusal its own message, the typed name kept.
import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { file, FILES, startSignedIn } from './app';
import type { Recorder } from './recorder';

const JSON_AUTH = { authorization: 'Bearer tok-1', 'content-type': 'application/json' };
const listing = { files: [file('f1', { version: 7 }), file('f2', { version: 3 })] };
const rowOf = (name: string) => screen.getByText(name).closest('tr')!;
const field = () => screen.queryByRole('textbox', { name: 'Nuovo nome' }) as HTMLInputElement | null;
const urls = (rec: Recorder) => rec.requests.map((r) => r.url);

async function startRenaming(typed: string) {
  const { rec } = await startSignedIn(listing);
  fireEvent.keyDown(rowOf('f1.txt'), { key: 'F2' });
  const input = field()!;
  fireEvent.change(input, { target: { value: typed } });
  return { rec, input };
}

describe('rename in place', () => {
  it('F2 opens the field with the name, its stem selected and focused', async () => {
    await startSignedIn(listing);
    fireEvent.keyDown(rowOf('f1.txt'), { key: 'F2' });
    const input = field()!;
    expect(input.value).toBe('f1.txt');
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 2]);
  });

  it('Enter sends the name with If-Match; accepted, the field closes and the listing follows', async () => {
    const { rec, input } = await startRenaming('nuovo.txt');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(rec.requests).toEqual([
      expect.objectContaining({
        url: `${FILES}/f1`,
        method: 'PUT',
        headers: { ...JSON_AUTH, 'if-match': '"7"' },
        body: '{"name":"nuovo.txt"}',
      }),
    ]);
    await rec.requests[0].reply(200, file('f1', { name: 'nuovo.txt', version: 8 }));
    expect(field()).toBeNull();
    expect(urls(rec)).toEqual([`${FILES}/f1`, `${FILES}?`]);
  });

  it.each<[string, number, string, string]>([
    ['a name taken', 409, 'name_taken', 'Esiste già un elemento con questo nome'],
    ['an invalid name', 400, 'invalid_name', 'Nome non valido: non può essere vuoto, contenere "/" o essere "." o ".."'],
    ['an item in the trash', 409, 'in_trash', "L'elemento è nel cestino"],
    ['an item gone', 404, 'not_found', "L'elemento non esiste più"],
    ['a refusal without a known code', 500, '', 'Rinomina non riuscita'],
  ])('%s: its message, the typed name kept in the focused field, nothing listed', async (_, status, code, message) => {
    const { rec, input } = await startRenaming('f2.txt');
    fireEvent.keyDown(input, { key: 'Enter' });
    await rec.requests[0].reply(status, { error: 'no', code });
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(field()!.value).toBe('f2.txt');
    expect(field()!.getAttribute('aria-invalid')).toBe('true');
    expect(document.activeElement).toBe(field());
    expect(rec.requests).toHaveLength(1);
  });

  it('a version mismatch: the next attempt goes with the version the item has now', async () => {
    const { rec, input } = await startRenaming('altro.txt');
    fireEvent.keyDown(input, { key: 'Enter' });
    await rec.requests[0].reply(412, { error: 'changed', code: 'version_mismatch', item: file('f1', { version: 9 }) });
    expect(screen.getByRole('alert').textContent).toBe("L'elemento è cambiato nel frattempo: controlla e riprova");
    fireEvent.keyDown(field()!, { key: 'Enter' });
    expect(rec.requests[1].headers['if-match']).toBe('"9"');
  });

  it.each<[string, string, string]>([
    ['Escape gives the old name back', 'scartato.txt', 'Escape'],
    ['Enter with the name unchanged sends nothing', 'f1.txt', 'Enter'],
  ])('%s', async (_, typed, key) => {
    const { rec, input } = await startRenaming(typed);
    fireEvent.keyDown(input, { key });
    expect(field()).toBeNull();
    expect(screen.getByText('f1.txt')).toBeTruthy();
    expect(document.activeElement).toBe(rowOf('f1.txt'));
    expect(rec.requests).toHaveLength(0);
  });

  it('the row keys stay out of the field: Delete and arrows edit the text only', async () => {
    const { rec, input } = await startRenaming('x.txt');
    fireEvent.keyDown(input, { key: 'Delete' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(rec.requests).toHaveLength(0);
    expect(document.activeElement).toBe(input);
  });

  it('no F2 rename in the trash', async () => {
    const { rec } = await startSignedIn(listing);
    fireEvent.click(screen.getByTitle('Cestino'));
    await rec.last().reply(200, { files: [file('f1')] });
    fireEvent.keyDown(rowOf('f1.txt'), { key: 'F2' });
    expect(field()).toBeNull();
  });
});
