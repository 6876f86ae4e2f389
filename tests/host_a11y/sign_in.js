// Signs in through the sign-in view and reports once the main view lists the (empty) root folder.
// Expects window.__drive with { email, password }.
(async () => {
  const { until, byText, type, report } = window.__hostServiceHelpers;
  const { email, password } = window.__drive;
  const result = {};
  try {
    const emailField = await until('the sign-in view', () => document.querySelector('input[placeholder="Email"]'));
    await type(emailField, email);
    await type(document.querySelector('input[placeholder="Password"]'), password);
    byText('button', 'Accedi').click();
    await until('the first listing', () => byText('span', '0 elementi'));
    result.signedIn = true;
  } catch (error) {
    result.error = String(error);
  }
  report(result);
})();
