// A history given back after the page's process ended is drawn in one go, thousands of entries,
// and the engine styled and laid out every one of them before it painted any: about a second for
// 3,000 short texts. Here the groups of entries out of sight wait outside the page while the first
// frame paints the newest ones, and the frame after it puts them back in their places.

// No entry is less high than this, in CSS pixels: the entries a window can show at most.
const LEAST_HEIGHT = 48

// `list` is the entries' own element, its groups oldest first. Only groups of texts wait: an
// image's picture is scaled to the width its card is given in the page.
export function layOutLater(list: HTMLElement): void {
  const groups = [...list.children].filter((g) => g.getAttribute('role') === 'rowgroup')
  // The newest groups, at the top, stay: at least a window's height of entries.
  let onTop = 0
  let at = groups.length - 1
  for (const least = Math.ceil(window.innerHeight / LEAST_HEIGHT) + 1; at >= 0 && onTop < least; at--) onTop += groups[at].children.length
  const waiting: number[] = []
  for (; at >= 0; at--) if ([...groups[at].children].every((row) => row.getAttribute('data-kind') === 'text')) waiting.push(at)
  if (waiting.length === 0) return
  for (const g of waiting) groups[g].remove()
  // Newest first, each before the group after it, which is in the page by then. In one frame:
  // put back a few at a time, each frame moved the boxes of all those before it once more.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      for (const g of waiting) list.insertBefore(groups[g], groups[g + 1])
    }),
  )
}
