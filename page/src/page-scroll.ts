// Where the view stands on the page. The root is laid out bottom to top (style.css), and where
// the engine then scrolls the page from its bottom (WebKit) a scroll position of 0 is the end of
// the list and its top a negative one; elsewhere (Chromium) 0 stays the top. Both are told apart
// by the body's own box, whose top is the page's.

// How far the view stands below the top of the page, in CSS pixels.
export function belowTop(): number {
  return -document.body.getBoundingClientRect().top
}

export function atTop(): boolean {
  return belowTop() <= 0.5
}

export function scrollToTop(): void {
  const below = belowTop()
  if (below !== 0) window.scrollBy(0, -below)
}

// Space and Shift+Space: the view a page down or up, by most of the window's height. The engine's
// own paging goes along the root's lines, which run from bottom to top here, and moves nothing.
export function scrollPage(down: boolean): void {
  window.scrollBy(0, (down ? 0.8 : -0.8) * document.documentElement.clientHeight)
}
