// Signs in through the sign-in view when the service cannot be reached (its certificate is refused):
// reports the message the view shows and whether the main view ever appeared, then asks for a
// download from the service. Expects window.__drive with { email, password, link }.
(async () => {
  const { until, byText, signIn, report } = window.__hostServiceHelpers;
  const { email, password, link } = window.__drive;
  const result = { signedIn: false };
  try {
    await signIn(email, password);
    const outcome = await until('the outcome of the sign-in', () =>
      document.querySelector('p[role="alert"]') || byText('span', '0 elementi'));
    result.signedIn = outcome.tagName === 'SPAN';
    result.loginError = outcome.textContent.trim();
    window.open(link);
  } catch (error) {
    result.error = String(error);
    result.page = document.body.innerText.replace(/\s+/g, ' ').slice(0, 300);
  }
  report(result);
})();
