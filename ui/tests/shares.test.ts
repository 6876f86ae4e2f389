// The share dialog's pure parts: the expiry sent for each choice, and the links read back from what
// the service answers (a malformed entry is left out, never shown as a broken link).
import { describe, expect, it } from 'vitest';
import { expiryOf, readShares, type ExpiryChoice } from '../src/client/shares';

describe('the expiry of a new link', () => {
  const now = new Date(2027, 0, 3, 10, 30); // local time, as the user's date field is
  const endOf = (y: number, m: number, d: number) => new Date(y, m - 1, d, 23, 59, 59, 999).toISOString();
  const cases: [ExpiryChoice, string, ReturnType<typeof expiryOf>][] = [
    ['never', '', { expiresAt: null }],
    ['never', '2020-01-01', { expiresAt: null }], // a day left in the field does not count
    ['1', '', { expiresAt: new Date(now.getTime() + 86_400_000).toISOString() }],
    ['30', '', { expiresAt: new Date(now.getTime() + 30 * 86_400_000).toISOString() }],
    ['date', '2027-01-03', { expiresAt: endOf(2027, 1, 3) }], // today still counts, until its end
    ['date', '2028-02-29', { expiresAt: endOf(2028, 2, 29) }],
    ['date', '2027-02-29', { error: 'Data non valida' }], // would roll over to 1 March
    ['date', '2027-13-01', { error: 'Data non valida' }],
    ['date', '2027-01-02', { error: 'La scadenza deve essere nel futuro' }],
    ['date', '', { error: 'Scegli la data di scadenza' }],
    ['date', '3 gennaio', { error: 'Scegli la data di scadenza' }],
  ];
  it.each(cases)('%s with day %j', (choice, day, expected) => {
    expect(expiryOf(choice, day, now)).toEqual(expected);
  });
});

describe('the links read from an answer', () => {
  it('keeps every well-formed link, in order, and leaves out the rest', () => {
    const body = {
      shares: [
        { id: 'a', url: 'http://s/s/1', expiresAt: null, hasPassword: false, createdAt: 't1' },
        { id: '', url: 'http://s/s/2' },
        { url: 'http://s/s/3' },
        'junk',
        { id: 'b', url: 'http://s/s/4', expiresAt: '2027-02-01T00:00:00Z', hasPassword: true, createdAt: 't2' },
        { id: 'c', url: 'http://s/s/5', hasPassword: 'yes' },
      ],
    };
    expect(readShares(body)).toEqual([
      { id: 'a', url: 'http://s/s/1', expiresAt: null, hasPassword: false, createdAt: 't1' },
      { id: 'b', url: 'http://s/s/4', expiresAt: '2027-02-01T00:00:00Z', hasPassword: true, createdAt: 't2' },
      { id: 'c', url: 'http://s/s/5', expiresAt: null, hasPassword: false, createdAt: '' },
    ]);
  });

  it.each([null, {}, { shares: null }, { shares: {} }, []])('reads %j as no links', (body) => {
    expect(readShares(body)).toEqual([]);
  });
});
