// Keeps the entries in view where they are on screen when something above them grows or shrinks
// (a new entry at the top, the notice banner, a picture drawn in its card): WebKitGTK does no
// scroll anchoring of its own. At the top of the page nothing is held, so a new entry shows there.
export class ScrollAnchor {
  private anchor: { entry: Element; top: number } | null = null
  private observer: ResizeObserver | null = null
  // Where the page stood when the anchor was taken. The scroll event of a move made here comes a
  // frame later, maybe after a new entry went in: measuring then would take the anchor where the
  // entry already pushed it, and the entry would go on to push the view.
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
  }

  // Takes the first entry in view as the one to hold; the page moved on purpose (a scroll, or
  // the selection brought into view).
  record(): void {
    this.anchor = null
    this.scrolledTo = window.scrollY
    if (window.scrollY <= 0) return
    const rows = this.rows()
    // The newest entry comes last in the document and shows first.
    for (let i = rows.length - 1; i >= 0; i--) {
      const entry = rows[i]
      const box = entry.getBoundingClientRect()
      if (box.height > 0 && box.bottom > 0) {
        this.anchor = { entry, top: box.top }
        return
      }
    }
  }

  // Moves the page by as much as the anchor moved since it was taken. Also called right after the
  // view changed the page: the resize observer alone was seen to miss a change in WebKitGTK.
  hold(): void {
    const anchor = this.anchor
    if (anchor && anchor.entry.isConnected) {
      const box = anchor.entry.getBoundingClientRect()
      const shift = box.top - anchor.top
      if (box.height > 0 && shift !== 0) window.scrollBy(0, shift)
    }
    this.record()
  }
}
