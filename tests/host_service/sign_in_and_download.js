// Signs in through the sign-in view, uploads one file by a drop, asks for three addresses that must
// never be downloaded, presses "Scarica" on the file twice, then asks for a download link that the
// service refuses. Expects window.__drive with { email, password, name, bytesBase64, refusedLink }.
(async () => {
  const { until, byText, row, signIn, report } = window.__hostServiceHelpers;
  const { email, password, name, bytesBase64, refusedLink } = window.__drive;
  const result = { opened: [] };
  const open = window.open.bind(window);
  window.open = (url, ...rest) => {
    const opened = open(url, ...rest);
    result.opened.push({ scheme: String(url).split(':')[0], returned: opened === null ? 'null' : 'window' });
    return opened;
  };
  try {
    result.tokenAtStart = await signIn(email, password);
    await until('the first listing', () => byText('span', '0 elementi'));
    result.signedIn = true;
    result.tokenStored = (localStorage.getItem('nuvora_token') || '').length > 0;

    const bytes = Uint8Array.from(atob(bytesBase64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name, { type: 'application/octet-stream' }));
    const middle = () => document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    middle().dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    await until('the drop overlay', () => byText('p', 'Rilascia per caricare'));
    middle().dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    const listed = await until('the uploaded file in the listing', () => row(name));
    await until('the listing count', () => byText('span', '1 elementi'));
    result.listed = true;

    for (const address of ['file:///etc/hostname', 'data:text/plain,not-a-download', 'about:blank']) {
      window.open(address);
    }
    listed.querySelector('button[title="Scarica"]').click();
    await until('the first download address', () => result.opened.length === 4);
    row(name).querySelector('button[title="Scarica"]').click();
    await until('the second download address', () => result.opened.length === 5);
    window.open(refusedLink);
  } catch (error) {
    result.error = String(error);
    result.page = document.body.innerText.replace(/\s+/g, ' ').slice(0, 300);
  }
  result.location = location.href;
  report(result);
})();
