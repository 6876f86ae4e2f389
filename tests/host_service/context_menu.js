// Right clicks on the main view, delivered by the probe as the mouse's are: on a row, in the search
// field (empty, and with its text selected), on the empty part of the listing, and on a place whose
// right click the page leaves alone, with and without the view's developer extras; the probe prints
// what each showed. Then "Taglia", "Annulla" and "Ripeti" of the field's menu, activated in turn,
// each change the field's text. Expects window.__drive with { name }.
(async () => {
  const { until, byText, row, type, report } = window.__hostServiceHelpers;
  const { name } = window.__drive;
  const result = { clicked: [] };
  // Asks the probe for a right click at the point; resolves once it has printed what it saw.
  // With `item`, the probe then activates the editing menu's item of that label.
  const rightClick = (place, { x, y }, devtools = false, item = '') => new Promise((resolve) => {
    window.__probeRightClick = resolve;
    document.title = `RIGHT-CLICK${devtools ? '-DEVTOOLS' : ''} ${Math.round(x)} ${Math.round(y)} ${place} ${item}`;
  });
  const inside = (element) => {
    const box = element.getBoundingClientRect();
    return { x: box.left + Math.min(box.width / 2, 40), y: box.top + box.height / 2 };
  };
  const appMenu = () => document.querySelector('[role=menu]');
  const closeAppMenu = async () => {
    const menu = appMenu();
    if (!menu) return;
    menu.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until('the app menu to close', () => !appMenu());
  };
  // A place whose right click reaches no handler of the page, so nothing cancels WebKit's menu.
  const statusBar = () => byText('span', '1 elementi');
  const leftAlone = (e) => {
    if (e.target === statusBar()) e.stopImmediatePropagation();
  };
  try {
    await until('the main view', () => statusBar());
    await until('the file in the listing', () => row(name));
    window.addEventListener('contextmenu', leftAlone, true);
    const searchField = () => inside(document.querySelector('input[placeholder="Cerca..."]'));
    const belowRows = () => {
      const box = document.querySelector('table').parentElement.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.bottom - 10 };
    };
    // Text in the search field, all of it selected: the editing items that act on a selection run.
    const selectSearchText = async () => {
      const field = document.querySelector('input[placeholder="Cerca..."]');
      await type(field, name.slice(0, 4));
      field.focus();
      field.select();
    };
    const places = [
      ['row', () => inside(row(name).cells[0])],
      ['searchField', searchField],
      ['belowRows', belowRows],
      ['leftAlone', () => inside(statusBar())],
      ['leftAloneDevtools', () => inside(statusBar()), true],
      ['searchFieldDevtools', searchField, true],
      ['searchFieldSelected', searchField, false, selectSearchText],
    ];
    for (const [place, point, devtools, before] of places) {
      await before?.();
      await rightClick(place, point(), devtools);
      result.clicked.push(place);
      await closeAppMenu();
    }
    // The editing items do their work: the selected text cut, the cut undone, then redone.
    const field = document.querySelector('input[placeholder="Cerca..."]');
    result.edits = [];
    for (const item of ['Taglia', 'Annulla', 'Ripeti']) {
      const before = field.value;
      await rightClick(`edit-${item}`, searchField(), false, item);
      await until(`"${item}" to change the field`, () => field.value !== before, 5000).catch(() => {});
      result.edits.push(`${item}:${field.value}`);
    }
  } catch (error) {
    result.error = String(error);
    result.page = document.body.innerText.replace(/\s+/g, ' ').slice(0, 300);
  }
  window.removeEventListener('contextmenu', leftAlone, true);
  result.location = location.href;
  report(result);
})();
