// The share dialog's copy: the page's clipboard first, then the desktop's through the host, then the
// selected link field; each case one combination of what the web view and the host allow.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyText } from '../src/views/main/ShareDialog';

const LINK = 'https://drive.example.test/s/AbC';

type Page = 'absent' | 'writes' | 'refuses';
type Host = 'absent' | 'writes' | 'refuses';

function arrange(page: Page, host: Host, selectionCopies: boolean) {
  const attempts: string[] = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value:
      page === 'absent'
        ? undefined
        : {
            writeText: async (text: string) => {
              attempts.push(`page ${text}`);
              if (page === 'refuses') throw new DOMException('not allowed', 'NotAllowedError');
            },
          },
  });
  if (host !== 'absent') {
    window.__REDAR_BRIDGE__ = {
      invoke: vi.fn(async (command: string, payload?: unknown) => {
        attempts.push(`host ${command} ${JSON.stringify(payload)}`);
        if (host === 'refuses') throw new Error('command clipboard:write-text not allowed');
        return true;
      }),
      listen: vi.fn(),
    };
  }
  const input = document.createElement('input');
  input.value = LINK;
  document.body.append(input);
  document.execCommand = (command: string) => {
    attempts.push(`selection ${command} ${input.value.slice(input.selectionStart ?? 0, input.selectionEnd ?? 0)}`);
    return selectionCopies;
  };
  return { attempts, input };
}

afterEach(() => {
  Reflect.deleteProperty(navigator, 'clipboard');
  document.body.replaceChildren();
});

describe('copyText', () => {
  const hostCall = `host clipboard:write-text {"text":"${LINK}"}`;
  const selection = `selection copy ${LINK}`;
  it.each<[string, Page, Host, boolean, boolean, string[]]>([
    ['the page’s clipboard, when it writes, is all', 'writes', 'writes', true, true, [`page ${LINK}`]],
    ['a refused page clipboard goes on to the host', 'refuses', 'writes', true, true, [`page ${LINK}`, hostCall]],
    ['an absent page clipboard goes on to the host', 'absent', 'writes', true, true, [hostCall]],
    ['a host that refuses goes on to the selection', 'absent', 'refuses', true, true, [hostCall, selection]],
    ['outside the host the selection follows the page', 'refuses', 'absent', true, true, [`page ${LINK}`, selection]],
    ['nothing allowed: false, after every attempt', 'refuses', 'refuses', false, false, [`page ${LINK}`, hostCall, selection]],
  ])('%s', async (_, page, host, selectionCopies, copied, expected) => {
    const { attempts, input } = arrange(page, host, selectionCopies);
    expect(await copyText(LINK, input)).toBe(copied);
    expect(attempts).toEqual(expected);
  });

  it('without a field to select, the host’s refusal is the end', async () => {
    const { attempts } = arrange('absent', 'refuses', true);
    expect(await copyText(LINK, undefined)).toBe(false);
    expect(attempts).toEqual([hostCall]);
  });
});
