// After a restart: waits, without typing anything, for the main view to replace the sign-in view
// and for the file uploaded in the first run to be listed. Expects window.__drive with { name }.
(async () => {
  const { until, byText, row, report } = window.__hostServiceHelpers;
  const { name } = window.__drive;
  const result = {};
  try {
    result.tokenAtStart = (localStorage.getItem('nuvora_token') || '').length > 0;
    await until('the main view', () => byText('span', '1 elementi'));
    result.mainView = true;
    result.listed = Boolean(row(name));
    result.signInGone = document.querySelector('input[placeholder="Password"]') === null;
  } catch (error) {
    result.error = String(error);
    result.page = document.body.innerText.replace(/\s+/g, ' ').slice(0, 300);
  }
  report(result);
})();
