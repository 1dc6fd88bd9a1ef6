import { h, render, type AppContext } from 'vue'
import Card from './components/Card.vue'
import { CARD_CLASS, COPY_BUTTON_CLASS, COPY_LABEL, FRAME_CLASS, TEXT_CLASS } from './components/card-look'
import { isLong } from './preview'
import { TEXT_ITEM, type HistoryItem } from './types'

// Drawn around the selected entry's card: dark enough to show on the white card and on every
// part of the background.
const SELECTED = ['ring-4', 'ring-indigo-900']

// An entry the filter leaves out keeps its boxes, folded away to no height: laying out a thousand
// cards again when the query is cleared would take seconds. Hiding them from sight instead
// (visibility) makes WebKit restyle and repaint every text area, ten times as slow.
const HIDDEN = 'height: 0px; overflow: hidden'
const DATE_CLASS = 'text-center text-xs text-white my-1'

export interface EntryListHooks {
  // A card's copy button was pressed.
  copy(index: number): void
  // Where the card components take their configuration and error handling from.
  context: AppContext | null
}

// The history's entries as elements of the list, one per item, oldest first (the list shows them
// in reverse). They are made here, once each, rather than by the view's template: a template
// re-rendered on every capture kept a tree of virtual nodes beside each entry's elements, about
// 20 KiB of the 50 an entry cost the page's process. Only long texts and images, which have state of
// their own, get a card component; a short text is the same markup, made directly. Entries are
// never removed while the page lives.
export class EntryList {
  private readonly entries: HTMLElement[] = []
  private readonly hidden: boolean[] = []
  // Entries whose card is a component, to unmount with the list.
  private readonly mounted = new Set<HTMLElement>()
  private selected: number | null = null

  // The list's element also holds the view's own messages after the entries.
  constructor(
    private readonly list: HTMLElement,
    private readonly hooks: EntryListHooks,
  ) {
    list.addEventListener('click', this.onClick)
  }

  // Draws the next item; `name` is what the entry is called to assistive technology.
  add(item: HistoryItem, name: string): void {
    const index = this.entries.length
    const entry = document.createElement('div')
    entry.setAttribute('role', 'listitem')
    entry.setAttribute('aria-label', name)
    // In the page before the card is made: an image's card sizes its picture by its frame.
    const last = this.entries[index - 1]
    this.list.insertBefore(entry, last ? last.nextSibling : this.list.firstChild)
    if (item.type === TEXT_ITEM && !isLong(item.value)) {
      entry.append(plainCard(item.value))
    } else {
      const card = h(Card, { item, onClickCopy: () => this.hooks.copy(index) })
      card.appContext = this.hooks.context
      render(card, entry)
      this.mounted.add(entry)
    }
    const date = document.createElement('div')
    date.className = DATE_CLASS
    date.textContent = String(item.date)
    entry.append(date)
    this.entries.push(entry)
    this.hidden.push(false)
    if (index === this.selected) this.ring(index, true)
  }

  element(index: number): HTMLElement | undefined {
    return this.entries[index]
  }

  // The index of the entry that holds `node`, or null.
  indexOf(node: Node | null): number | null {
    let at: Node | null = node
    while (at && at.parentNode !== this.list) at = at.parentNode
    if (!at) return null
    const index = this.entries.indexOf(at as HTMLElement)
    return index < 0 ? null : index
  }

  select(index: number | null): void {
    if (index === this.selected) return
    if (this.selected !== null) this.ring(this.selected, false)
    this.selected = index
    if (index !== null) this.ring(index, true)
  }

  show(index: number, shown: boolean): void {
    const entry = this.entries[index]
    if (!entry || this.hidden[index] === !shown) return
    this.hidden[index] = !shown
    if (shown) {
      entry.removeAttribute('style')
      entry.removeAttribute('aria-hidden')
    } else {
      entry.setAttribute('style', HIDDEN)
      entry.setAttribute('aria-hidden', 'true')
    }
  }

  destroy(): void {
    this.list.removeEventListener('click', this.onClick)
    for (const entry of this.mounted) render(null, entry)
  }

  private ring(index: number, on: boolean): void {
    const card = this.entries[index]?.firstElementChild
    if (!card) return
    if (on) card.classList.add(...SELECTED)
    else card.classList.remove(...SELECTED)
  }

  // One listener for every plain card's copy button (a card component handles its own).
  private readonly onClick = (event: MouseEvent): void => {
    const button = (event.target as Element | null)?.closest?.('button')
    if (!button || !button.classList.contains('icon-copy')) return
    const index = this.indexOf(button)
    if (index === null || this.mounted.has(this.entries[index])) return
    this.hooks.copy(index)
  }
}

// A short text's card: the card component's markup, without the component.
function plainCard(text: string): HTMLElement {
  const card = document.createElement('div')
  card.className = CARD_CLASS
  const frame = document.createElement('div')
  frame.className = FRAME_CLASS
  const area = document.createElement('textarea')
  area.setAttribute('readonly', '')
  area.setAttribute('rows', '4')
  area.className = TEXT_CLASS
  area.value = text
  const button = document.createElement('button')
  button.className = COPY_BUTTON_CLASS
  button.setAttribute('aria-label', COPY_LABEL)
  frame.append(area, button)
  card.append(frame)
  return card
}
