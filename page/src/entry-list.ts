// The history's entries as elements, one per entry, oldest first (the list shows them in reverse),
// in an element of their own that the view's framework never renders into. Each is made once, by
// `Card`, and never removed while the page lives.
import { Card, releaseCard } from './card'
import { entryName, type Entry } from './entry'
import { showTextAt } from './text-window'

// Drawn around the selected entry's card: dark enough to show on the white card and on every
// part of the background.
const SELECTED = ['ring-4', 'ring-indigo-900']

// An entry the filter leaves out is marked hidden (aria-hidden), which the style sheet turns into
// no height with its elements kept: removing their boxes instead would make WebKit build them all
// again when the query is cleared.
//
// The entries are held in groups of this many, in order: a new entry is laid out with the others
// of its group, not with the whole history, and the filter can leave a group out at once. A
// change of what is shown is made at once to the entries at the top, newest first, until they
// show more than a window can hold, and to the rest, out of sight below, in the frames after.
const GROUP_SIZE = 64
// No entry is less high than this, in CSS pixels; a text's entry is as high as the first one
// drawn, which is known once it is measured.
const LEAST_HEIGHT = 48
// How long the script of one frame may take, and how many entries it may show or leave out: the
// engine's work for each such entry, in the frame's style and layout, outweighs the script's.
const FRAME_BUDGET_MS = 8
const FRAME_BUDGET_ROWS = 1024
const DATE_CLASS = 'text-center text-xs text-white my-1'

const rowId = (id: number): string => `entry-${id}`

export interface EntryListHooks {
  // A card's copy button was pressed.
  copy(id: number): void
  // A card was pressed, or the focus went into it.
  pick(id: number): void
}

export class EntryList {
  private readonly entries: HTMLElement[] = []
  private readonly hidden: boolean[] = []
  private readonly groups: HTMLElement[] = []
  private readonly groupHidden: boolean[] = []
  // What should be shown, and the newest entry not brought in line with it yet: it and every
  // older one are out of sight below; -1 when every entry is in line.
  private shown: (id: number) => boolean = () => true
  private behind = -1
  private frame = 0
  private selected: number | null = null
  private sized = false
  // How high a text's entry is, once measured.
  private textHeight = 0
  // Text areas scrolled to a match.
  private readonly moved = new Set<HTMLTextAreaElement>()

  // `list` is the entries' own element: a grid of one-row entries, each row selectable.
  constructor(
    private readonly list: HTMLElement,
    private readonly hooks: EntryListHooks,
  ) {
    list.addEventListener('click', this.onClick)
    list.addEventListener('pointerdown', this.onPick)
    list.addEventListener('focusin', this.onPick)
  }

  get length(): number {
    return this.entries.length
  }

  // Draws the next entry; `picture` is an image entry's data URL.
  add(entry: Entry, picture?: string): void {
    const row = document.createElement('div')
    row.setAttribute('role', 'row')
    row.id = rowId(entry.id)
    row.setAttribute('aria-label', entryName(entry))
    row.setAttribute('aria-selected', String(entry.id === this.selected))
    // Set as an attribute: `dataset` would give every entry a map object of its own, for good.
    row.setAttribute('data-kind', entry.kind)
    const card = Card(entry, picture)
    card.setAttribute('role', 'gridcell')
    if (entry.id === this.selected) {
      card.classList.add(...SELECTED)
      this.list.setAttribute('aria-activedescendant', row.id)
    }
    const date = document.createElement('div')
    date.className = DATE_CLASS
    date.setAttribute('role', 'gridcell')
    date.textContent = String(entry.date)
    row.append(card, date)
    const g = Math.floor(entry.id / GROUP_SIZE)
    if (!this.groups[g]) {
      const group = document.createElement('div')
      group.className = 'flex flex-col-reverse'
      group.setAttribute('role', 'rowgroup')
      this.list.append(group)
      this.groups.push(group)
      this.groupHidden.push(false)
    }
    this.groups[g].append(row)
    this.entries.push(row)
    this.hidden.push(false)
    if (!this.sized && entry.kind === 'text') this.size(row)
  }

  // Every text's entry is as high as the first one drawn (style.css), with no need to lay it out.
  // Measured at once, while the list is short: the entries added after it (a restored history,
  // in the same task) are then laid out at that height from their first frame, not laid out in
  // full and then again. Where the page has no layout yet, it is measured at the next frame.
  private size(row: HTMLElement): void {
    this.sized = true
    if (this.measure(row)) return
    requestAnimationFrame(() => {
      if (!this.measure(row)) this.sized = false
    })
  }

  private measure(row: HTMLElement): boolean {
    const height = row.getBoundingClientRect().height - parseFloat(getComputedStyle(row).paddingTop || '0')
    if (height > 0) {
      this.list.style.setProperty('--entry-height', `${height}px`)
      this.textHeight = height
    }
    return height > 0
  }

  element(id: number): HTMLElement | undefined {
    return this.entries[id]
  }

  // Every entry, oldest first.
  rows(): readonly HTMLElement[] {
    return this.entries
  }

  // Shows the entries for which `shown` holds, and leaves out the others: the newest at once.
  update(shown: (id: number) => boolean): void {
    this.shown = shown
    this.behind = this.entries.length - 1
    // Enough to fill the window and one entry more, counted by how high each is at least: counted
    // as if every entry were as low as the lowest can be, the first frame of a query that matches
    // one text in ten left out three times as many as a window holds, and laid them out.
    const screenful = window.innerHeight + LEAST_HEIGHT
    this.bringDown((height) => height >= screenful)
    // The next frame paints what is in view; the rest starts in the frame after it.
    if (this.frame) cancelAnimationFrame(this.frame)
    this.frame = 0
    this.later(true)
  }

  // An entry's group brought up to date now, to show or measure it.
  ready(id: number): void {
    const first = Math.floor(id / GROUP_SIZE) * GROUP_SIZE
    this.bringDown(() => this.behind < first)
  }

  // The id of the entry that holds `node`, or null.
  idOf(node: Node | null): number | null {
    const row = node instanceof Element ? node.closest('[role=row]') : null
    if (!row || !this.list.contains(row)) return null
    const id = this.entries.indexOf(row as HTMLElement)
    return id < 0 ? null : id
  }

  select(id: number | null): void {
    if (id === this.selected) return
    if (this.selected !== null) this.mark(this.selected, false)
    this.selected = id
    if (id !== null) this.mark(id, true)
    // Assistive technology follows the selected entry as the list's own focus.
    if (id !== null && this.entries[id]) this.list.setAttribute('aria-activedescendant', rowId(id))
    else this.list.removeAttribute('aria-activedescendant')
  }

  // The keys, and assistive technology's focus, to the list (and through it the selected entry),
  // with the view left where it is.
  focus(): void {
    this.list.focus({ preventScroll: true })
  }

  // One entry's part in what is shown, as it was added.
  show(id: number, shown: boolean): void {
    if (id <= this.behind) return
    const g = Math.floor(id / GROUP_SIZE)
    this.row(id, shown)
    if (shown) this.hideGroup(g, false)
    // The group's older entries may be still to be brought in line.
    else if (this.groupHidden[g] === false && this.behind < g * GROUP_SIZE && !this.anyShown(g)) this.hideGroup(g, true)
  }

  // True when the entry's part changed.
  private row(id: number, shown: boolean): boolean {
    const entry = this.entries[id]
    if (!entry || this.hidden[id] === !shown) return false
    this.hidden[id] = !shown
    if (shown) entry.removeAttribute('aria-hidden')
    else entry.setAttribute('aria-hidden', 'true')
    return true
  }

  private anyShown(g: number): boolean {
    for (let id = g * GROUP_SIZE; id < Math.min(this.entries.length, (g + 1) * GROUP_SIZE); id++) if (!this.hidden[id]) return true
    return false
  }

  // True when the group's part changed.
  private hideGroup(g: number, hide: boolean): boolean {
    if (this.groupHidden[g] === hide) return false
    this.groupHidden[g] = hide
    if (hide) this.groups[g].setAttribute('aria-hidden', 'true')
    else this.groups[g].removeAttribute('aria-hidden')
    return true
  }

  // The entries behind brought in line with `shown`, newest first, until `enough` holds for how
  // high the entries shown are together, at least, and the number of changes made. A group with
  // none to show is left out whole as it is reached, its entries kept as they were.
  private bringDown(enough: (height: number, changed: number) => boolean): void {
    let height = 0
    let changed = 0
    while (this.behind >= 0 && !enough(height, changed)) {
      const id = this.behind
      const g = Math.floor(id / GROUP_SIZE)
      const first = g * GROUP_SIZE
      // Each group is reached at its newest entry.
      if (id === Math.min(this.entries.length, first + GROUP_SIZE) - 1) {
        let any = false
        for (let k = first; k <= id && !any; k++) any = this.shown(k)
        if (this.hideGroup(g, !any)) changed++
        if (!any) {
          this.behind = first - 1
          continue
        }
      }
      if (this.row(id, this.shown(id))) changed++
      if (!this.hidden[id]) height += this.leastHeight(id)
      this.behind = id - 1
    }
  }

  private leastHeight(id: number): number {
    return this.textHeight > 0 && this.entries[id].getAttribute('data-kind') === 'text' ? this.textHeight : LEAST_HEIGHT
  }

  private later(wait = false): void {
    if (this.behind < 0 || this.frame) return
    this.frame = requestAnimationFrame(() => {
      this.frame = 0
      if (wait) return this.later()
      const start = performance.now()
      this.bringDown((_, changed) => changed >= FRAME_BUDGET_ROWS || performance.now() - start >= FRAME_BUDGET_MS)
      this.later()
    })
  }

  // Brings an entry's first match into the first lines of its text; `at` is its offset in the text.
  showMatch(id: number, at: number): void {
    const area = this.entries[id]?.querySelector('textarea')
    if (!area) return
    this.moved.add(area)
    showTextAt(area, at)
  }

  // Every text scrolled to a match back at its beginning.
  unshowMatches(): void {
    for (const area of this.moved) area.scrollTop = 0
    this.moved.clear()
  }

  destroy(): void {
    if (this.frame) cancelAnimationFrame(this.frame)
    this.list.removeEventListener('click', this.onClick)
    this.list.removeEventListener('pointerdown', this.onPick)
    this.list.removeEventListener('focusin', this.onPick)
    for (const entry of this.entries) releaseCard(entry)
  }

  private mark(id: number, on: boolean): void {
    const row = this.entries[id]
    const card = row?.firstElementChild
    if (!card) return
    row.setAttribute('aria-selected', String(on))
    if (on) card.classList.add(...SELECTED)
    else card.classList.remove(...SELECTED)
  }

  private readonly onClick = (event: MouseEvent): void => {
    const button = (event.target as Element | null)?.closest?.('button')
    if (!button) return
    const id = this.idOf(button)
    if (id !== null) this.hooks.copy(id)
  }

  private readonly onPick = (event: Event): void => {
    const id = this.idOf(event.target as Node)
    if (id !== null) this.hooks.pick(id)
  }
}
