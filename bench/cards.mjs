// Shared by the benchmarks that time a copy to its card on screen.

// Notes, in the page, when a new card has been laid out and the frame after it painted.
export const watchCards = `
  window.__cardTimes = [];
  const count = () => document.querySelectorAll('textarea, img.paste-image').length;
  let seen = count();
  new MutationObserver(() => {
    const now = count();
    if (now === seen) return;
    seen = now;
    requestAnimationFrame(() => requestAnimationFrame(() => window.__cardTimes.push(performance.timeOrigin + performance.now())));
  }).observe(document.body, { childList: true, subtree: true });
  return true`;
