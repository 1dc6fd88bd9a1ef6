// A history given back after the page's process ended is drawn in one go, thousands of entries,
// and the engine laid every one of them out before it painted any: about 0.75 s for 3,000 short
// texts. Here the groups of entries out of sight skip their layout (content-visibility), held at
// the height their entries take, so that the first paint comes at once; the frames after it lay
// them out a few at a time, nearest the top first, and after that the list is as any other.

// Groups laid out per frame: a group of short texts takes the engine about 20 ms.
const GROUPS_PER_FRAME = 3
// No entry is less high than this, in CSS pixels: the entries a window can show at most.
const LEAST_HEIGHT = 48

// `list` is the entries' own element, its groups oldest first, with the height of a text's entry
// as entry-list.ts sets it. Only groups of texts shown skip their layout: an image's entry has no
// height known before it is laid out, and its picture is scaled to the width its card is given.
export function layOutLater(list: HTMLElement): void {
  const entryHeight = parseFloat(list.style.getPropertyValue('--entry-height'))
  if (!(entryHeight > 0)) return
  const groups = [...list.children].filter((g): g is HTMLElement => g instanceof HTMLElement && g.getAttribute('role') === 'rowgroup')
  // The newest groups, at the top, are laid out now: at least a window's height of entries.
  let onTop = 0
  let at = groups.length - 1
  for (const least = Math.ceil(window.innerHeight / LEAST_HEIGHT) + 1; at >= 0 && onTop < least; at--) onTop += groups[at].children.length
  const skipped: HTMLElement[] = []
  for (; at >= 0; at--) {
    const group = groups[at]
    const rows = [...group.children]
    if (group.hasAttribute('aria-hidden') || !rows.every((row) => row.getAttribute('data-kind') === 'text' && !row.hasAttribute('aria-hidden')))
      continue
    group.style.setProperty('content-visibility', 'auto')
    group.style.setProperty('contain-intrinsic-size', `auto none auto ${rows.length * entryHeight}px`)
    skipped.push(group)
  }
  const next = (): void => {
    requestAnimationFrame(() => {
      for (const group of skipped.splice(0, GROUPS_PER_FRAME)) {
        group.style.removeProperty('content-visibility')
        group.style.removeProperty('contain-intrinsic-size')
      }
      if (skipped.length > 0) next()
    })
  }
  // The first frame paints what the window shows; the layout of the rest starts after it.
  if (skipped.length > 0) requestAnimationFrame(next)
}
