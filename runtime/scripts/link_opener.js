// Link opener: a click on a link with target "_blank" and an http, https, mailto or tel address goes
// to the system's handler through the URL-opening service instead of the page.
(() => {
  const schemes = ['http://', 'https://', 'mailto:', 'tel:'];
  const start = () => {
    document.body.addEventListener('click', (event) => {
      const link = event.target instanceof Element ? event.target.closest('a') : null;
      if (!link) return;
      const href = link.href;
      if (!href || !schemes.some((scheme) => href.startsWith(scheme)) || link.target !== '_blank') return;
      event.preventDefault();
      window.__REDAR_BRIDGE__.invoke('opener:open', { path: href }).catch(() => {});
    });
  };
  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    start();
  } else {
    window.addEventListener('DOMContentLoaded', start, { once: true });
  }
})();
