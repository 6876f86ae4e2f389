// Drag region: a primary press on an element that itself carries data-redar-drag-region (any value but
// "false") drags the window; a double click there without moving toggles maximise.
(() => {
  const marker = 'data-redar-drag-region';
  const marked = (target) =>
    target instanceof Element && target.hasAttribute(marker) && target.getAttribute(marker) !== 'false';
  let doubleClickAt = null;

  document.addEventListener('mousedown', (event) => {
    if (!marked(event.target) || event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (event.detail === 2) {
      doubleClickAt = [event.clientX, event.clientY];
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    window.__REDAR_BRIDGE__.invoke('window:start-dragging').catch(() => {});
  });

  document.addEventListener('mouseup', (event) => {
    if (!marked(event.target) || event.button !== 0 || event.detail !== 2 || !doubleClickAt) return;
    if (event.clientX === doubleClickAt[0] && event.clientY === doubleClickAt[1]) {
      window.__REDAR_BRIDGE__.invoke('window:internal-toggle-maximize').catch(() => {});
    }
  });
})();
