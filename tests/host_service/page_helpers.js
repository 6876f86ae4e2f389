// Helpers shared by the scripts that drive the real UI inside the host: waiting for what the views
// show, typing into React's fields, and reporting through the title (the probe prints it).
window.__hostServiceHelpers = {
  async until(what, check, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = check();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  },
  byText(selector, text) {
    return [...document.querySelectorAll(selector)].find((element) => element.textContent.trim() === text);
  },
  // The listing row whose name cell reads exactly `name`.
  row(name) {
    return [...document.querySelectorAll('tr')].find((tr) =>
      [...tr.querySelectorAll('td, td *')].some((cell) => cell.textContent.trim() === name));
  },
  // Sets an input's value the way typing does, so that React's change handler sees it, then lets
  // the page's event loop turn once so that the views are drawn with the new state.
  async type(input, value) {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  },
  // Waits for the sign-in view, fills it in and presses "Accedi"; returns the token stored before.
  async signIn(email, password) {
    const { until, type, byText } = window.__hostServiceHelpers;
    const emailField = await until('the sign-in view', () => document.querySelector('input[placeholder="Email"]'));
    const tokenBefore = localStorage.getItem('nuvora_token');
    await type(emailField, email);
    await type(document.querySelector('input[placeholder="Password"]'), password);
    byText('button', 'Accedi').click();
    return tokenBefore;
  },
  report(result) {
    document.title = `REPORT ${JSON.stringify(result)}`;
  },
};
