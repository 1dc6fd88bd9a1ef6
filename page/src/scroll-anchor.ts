// Keeps the entries in view where they are on screen when something changes height above or below
// them (the notice banner, a picture drawn in its card, the filter's later steps): WebKitGTK does
// no scroll anchoring of its own. The page scrolls from its bottom (page-scroll.ts), so a new
// entry at the top moves nothing in view by itself; at the top of the page the view goes on
// showing the top, so that a new entry shows there.
import { atTop, scrollToTop } from './page-scroll'

export class ScrollAnchor {
  private anchor: { entry: Element; top: number } | null = null
  // Where the last anchor was among the rows: the next one is looked for from there.
  private near: number | null = null
  private top = true
  private observer: ResizeObserver | null = null
  private frame = 0
  // Where the page stood when the anchor was taken. The scroll event of a move made here comes a
  // frame later, maybe after a new entry went in: measuring then would take the anchor where the
  // entry already moved it, and the view would go with the entry.
  private scrolledTo = 0
  private readonly onScroll = (): void => {
    if (window.scrollY !== this.scrolledTo) this.record()
  }

  // `rows` are the entries' elements, oldest first; `content` holds everything that can move them.
  constructor(
    private readonly rows: () => ArrayLike<Element>,
    private readonly content: HTMLElement,
  ) {}

  start(): void {
    window.addEventListener('scroll', this.onScroll, { passive: true })
    if (typeof ResizeObserver !== 'undefined') {
      // Called after layout and before paint, so the view never shows the jump.
      this.observer = new ResizeObserver(() => this.hold())
      this.observer.observe(this.content)
    }
    this.record()
  }

  stop(): void {
    window.removeEventListener('scroll', this.onScroll)
    this.observer?.disconnect()
    this.observer = null
    if (this.frame) cancelAnimationFrame(this.frame)
    this.frame = 0
  }

  // Takes the first entry in view as the one to hold; the page moved on purpose (a scroll, or
  // the selection brought into view).
  record(): void {
    this.anchor = null
    this.scrolledTo = window.scrollY
    this.top = atTop()
    if (this.top) return
    const rows = this.rows()
    const at = topInView(rows, Math.min(this.near ?? rows.length - 1, rows.length - 1))
    this.near = at < 0 ? null : at
    if (at >= 0) this.anchor = { entry: rows[at], top: rows[at].getBoundingClientRect().top }
  }

  // Moves the page by as much as the anchor moved since it was taken, or to the top where it
  // was there. Also called right after the view changed the page: the resize observer alone was
  // seen to miss a change in WebKitGTK.
  hold(): void {
    const anchor = this.anchor
    if (this.top) {
      if (!atTop()) scrollToTop()
    } else if (anchor && anchor.entry.isConnected) {
      const box = anchor.entry.getBoundingClientRect()
      const shift = box.top - anchor.top
      if (box.height > 0 && shift !== 0) window.scrollBy(0, shift)
    }
    this.record()
  }

  // A hold before the next paint, once however many changes come before it.
  soon(): void {
    if (this.frame) return
    this.frame = requestAnimationFrame(() => {
      this.frame = 0
      this.hold()
    })
  }
}

// The entry shown highest in the window, or -1: the newest entry whose box reaches into it. The
// newest entry comes last among `rows` and shows first. An entry left out has no height, or is
// in a group left out whole, whose entries keep theirs but are not drawn; of the others, those
// above the window are all newer than those in it. The search starts at `from` (the last one
// found), since a walk from the newest would measure every entry above the window, at each new
// entry and each frame, however far down the history the view is.
export function topInView(rows: ArrayLike<Element>, from: number): number {
  let at = from
  while (at >= 0 && place(rows[at]) !== 'in') at--
  for (let newer = at + 1; newer < rows.length; newer++) {
    const where = place(rows[newer])
    if (where === 'above') break
    if (where === 'in') at = newer
  }
  return at
}

function place(entry: Element): 'in' | 'above' | 'out' {
  const box = entry.getBoundingClientRect()
  if (box.height <= 0 || entry.closest('[aria-hidden]')) return 'out'
  return box.bottom > 0 ? 'in' : 'above'
}
