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
// no height with its elements kept but not looked at: removing their boxes instead would make
// WebKit build them all again when the query is cleared.
const DATE_CLASS = 'text-center text-xs text-white my-1'

export interface EntryListHooks {
  // A card's copy button was pressed.
  copy(id: number): void
  // A card was pressed, or the focus went into it.
  pick(id: number): void
}

export class EntryList {
  private readonly entries: HTMLElement[] = []
  private readonly hidden: boolean[] = []
  private selected: number | null = null
  private sized = false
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
    row.setAttribute('aria-label', entryName(entry))
    row.setAttribute('aria-selected', String(entry.id === this.selected))
    row.dataset.kind = entry.kind
    const card = Card(entry, picture)
    card.setAttribute('role', 'gridcell')
    if (entry.id === this.selected) card.classList.add(...SELECTED)
    const date = document.createElement('div')
    date.className = DATE_CLASS
    date.setAttribute('role', 'gridcell')
    date.textContent = String(entry.date)
    row.append(card, date)
    this.list.append(row)
    this.entries.push(row)
    this.hidden.push(false)
    if (!this.sized && entry.kind === 'text') this.size(row)
  }

  // Every text's entry is as high as the first one drawn (style.css), with no need to lay it out.
  private size(row: HTMLElement): void {
    this.sized = true
    requestAnimationFrame(() => {
      const height = row.getBoundingClientRect().height - parseFloat(getComputedStyle(row).paddingTop || '0')
      if (height > 0) this.list.style.setProperty('--entry-height', `${height}px`)
      else this.sized = false
    })
  }

  element(id: number): HTMLElement | undefined {
    return this.entries[id]
  }

  // The id of the entry that holds `node`, or null.
  idOf(node: Node | null): number | null {
    let at: Node | null = node
    while (at && at.parentNode !== this.list) at = at.parentNode
    if (!at) return null
    const id = this.entries.indexOf(at as HTMLElement)
    return id < 0 ? null : id
  }

  select(id: number | null): void {
    if (id === this.selected) return
    if (this.selected !== null) this.mark(this.selected, false)
    this.selected = id
    if (id !== null) this.mark(id, true)
  }

  show(id: number, shown: boolean): void {
    const entry = this.entries[id]
    if (!entry || this.hidden[id] === !shown) return
    this.hidden[id] = !shown
    if (shown) entry.removeAttribute('aria-hidden')
    else entry.setAttribute('aria-hidden', 'true')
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
