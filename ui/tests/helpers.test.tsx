// Presentation helpers and the listing URL: tables of cases.
import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { authFetchWith } from '../src/client/auth';
import { listingUrl, percentEncode } from '../src/client/protocol';
import { fileTypeIcon } from '../src/views/fileTypeIcon';
import { formatDate, formatDateWithYear, formatSize, quotaColor } from '../src/views/format';
import { FILES } from './app';
import { installRecorder } from './recorder';

describe('formatSize', () => {
  it.each<[unknown, string]>([
    [0, '0 B'],
    ['', '0 B'],
    ['abc', '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1280, '1.3 KB'], // tie rounds up
    [1536, '1.5 KB'],
    [1792, '1.8 KB'], // 1.75, tie rounds up
    [1048575, '1024 KB'], // unit chosen before rounding
    [1048576, '1 MB'],
    [10737418240, '10 GB'],
    [1099511627776, '1 TB'],
    [1024 ** 5, '1024 TB'], // no unit above TB
    [1024 ** 6 * 3, '3145728 TB'],
    ['2048', '2 KB'],
    ['  1536abc', '1.5 KB'],
    ['+1024', '1 KB'],
  ])('%j is %s', (input, expected) => {
    expect(formatSize(input)).toBe(expected);
  });
});

describe('formatDate', () => {
  it.each<[unknown, string]>([
    ['2026-12-05T08:07:00Z', '05 dic, 09:07'], // tests run in Europe/Rome
    [Date.UTC(2026, 0, 31, 22, 30), '31 gen, 23:30'],
    ['2026-07-01T12:00:00Z', '01 lug, 14:00'], // summer time
    ['2026-03-09T23:05:00Z', '10 mar, 00:05'], // past midnight: hour 00, never 24
    [undefined, '—'],
    [null, '—'],
    ['not a date', '—'],
    [{}, '—'],
  ])('%j is %s', (input, expected) => {
    expect(formatDate(input)).toBe(expected);
  });
});

describe('formatDateWithYear', () => {
  it.each<[unknown, string]>([
    ['2026-12-31T23:30:00Z', '01 gen 2027, 00:30'], // the local day's year, not the instant's in UTC
    ['2027-02-01T10:00:00Z', '01 feb 2027, 11:00'],
    [null, '—'],
    ['not a date', '—'],
  ])('%j is %s', (input, expected) => {
    expect(formatDateWithYear(input)).toBe(expected);
  });
});

describe('quotaColor', () => {
  it.each<[number | undefined, string]>([
    [120, '#f87171'],
    [90.5, '#f87171'],
    [90, '#fbbf24'],
    [70.1, '#fbbf24'],
    [70, '#FCD34D'],
    [0, '#FCD34D'],
    [undefined, '#FCD34D'],
  ])('%j gives %s', (p, expected) => {
    expect(quotaColor(p)).toBe(expected);
  });
});

describe('fileTypeIcon', () => {
  it.each<[string | null | undefined, string, string, string]>([
    ['image/png', 'folder', 'lucide-folder', '#FCD34D'],
    [null, 'file', 'lucide-file', '#999'],
    ['', 'file', 'lucide-file', '#999'],
    ['image/svg+xml', 'file', 'lucide-image', '#60a5fa'],
    ['video/mp4', 'file', 'lucide-film', '#a78bfa'],
    ['audio/ogg', 'file', 'lucide-music', '#34d399'],
    ['application/pdf', 'file', 'lucide-file-text', '#f87171'],
    ['application/zip', 'file', 'lucide-archive', '#f59e0b'],
    ['application/x-rar-compressed', 'file', 'lucide-archive', '#f59e0b'],
    ['Image/PNG', 'file', 'lucide-file', '#999'], // case-sensitive
    ['text/plain', 'file', 'lucide-file', '#999'],
  ])('%j %s gives %s', (mime, type, iconClass, colour) => {
    const svg = render(fileTypeIcon(mime, type)).container.querySelector('svg')!;
    expect(svg.classList).toContain(iconClass);
    expect(svg.getAttribute('stroke')).toBe(colour);
    expect(svg.getAttribute('width')).toBe('18');
  });
});

describe('listing URL', () => {
  it.each<[string, { trashMode: boolean; searchText: string; currentFolder: string | null }, string]>([
    ['root', { trashMode: false, searchText: '', currentFolder: null }, '?'],
    ['folder', { trashMode: false, searchText: '', currentFolder: 'F1' }, '?parentId=F1'],
    ['folder identifier encoded', { trashMode: false, searchText: '', currentFolder: 'a b/c&d' }, '?parentId=a%20b%2Fc%26d'],
    ['trash wins over folder and search', { trashMode: true, searchText: 'x', currentFolder: 'F1' }, '?deleted=true'],
    ['search wins over folder', { trashMode: false, searchText: 'a b', currentFolder: 'F1' }, '?search=a%20b'],
    ['a single space is a search', { trashMode: false, searchText: ' ', currentFolder: null }, '?search=%20'],
    ['UTF-8, upper-case hex', { trashMode: false, searchText: 'è+&/', currentFolder: null }, '?search=%C3%A8%2B%26%2F'],
    ['marks kept', { trashMode: false, searchText: "-_.!~*'()", currentFolder: null }, "?search=-_.!~*'()"],
  ])('%s', (_, query, suffix) => {
    expect(listingUrl(query)).toBe(`${FILES}${suffix}`);
  });

  it('encodes a lone surrogate as U+FFFD instead of failing', () => {
    expect(percentEncode('a\uD800')).toBe('a%EF%BF%BD');
  });
});

describe('authFetch', () => {
  it.each<[string, string, Record<string, string> | undefined, Record<string, string>]>([
    ['adds the bearer token', 'T', undefined, { authorization: 'Bearer T' }],
    ['replaces the caller\'s Authorization, keeps the rest', 'T', { Authorization: 'Basic x', 'X-A': '1' }, { authorization: 'Bearer T', 'x-a': '1' }],
    ['adds nothing without a token', '', { 'Content-Type': 'application/json' }, { 'content-type': 'application/json' }],
  ])('%s', async (_, token, headers, expected) => {
    const rec = installRecorder();
    void authFetchWith(token)(`${FILES}/x`, { method: 'PUT', headers, body: '{}' });
    expect(rec.requests[0]).toMatchObject({ url: `${FILES}/x`, method: 'PUT', headers: expected, body: '{}' });
    expect(Object.keys(rec.requests[0].headers)).toHaveLength(Object.keys(expected).length);
  });
});
