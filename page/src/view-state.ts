// What the list shows and which entry is selected, as the keys, the filter and the window's comings
// and goings change them. Entries are known by id, their place in the history, oldest first.
import { moveTo, type Move } from './selection'

// The filter as this needs it (filter.ts).
export interface Matcher {
  readonly complete: boolean
  matches(): ReadonlySet<number>
  set(query: string): void
  added(id: number): void
}

// What to bring into view after a change: the top of the page (with the field) or an entry.
export type Reveal = 'top' | number | null

export class ViewState {
  selected: number | null = null
  private current = ''
  // Until the user moves it, the selection follows the first match as more are found.
  private following = false
  // The selection before the query, given back when the query is cleared with nothing selected.
  private before: number | null = null

  constructor(
    private readonly count: () => number,
    private readonly filter: Matcher,
  ) {}

  get query(): string {
    return this.current
  }

  shown(id: number): boolean {
    return this.current === '' || this.filter.matches().has(id)
  }

  // Every entry holds the query that it is looked through for, and none was found.
  get nothingFound(): boolean {
    return this.current !== '' && this.filter.complete && this.filter.matches().size === 0
  }

  // The ids of the entries shown, top (newest) first.
  order(): number[] {
    const out: number[] = []
    for (let id = this.count() - 1; id >= 0; id--) if (this.shown(id)) out.push(id)
    return out
  }

  setQuery(query: string): Reveal {
    if (query === this.current) return null
    if (query && !this.current) this.before = this.selected
    this.current = query
    this.filter.set(query)
    if (query) {
      this.following = true
      return this.follow(true)
    }
    this.following = false
    if (this.selected === null) this.selected = this.before
    return this.selected
  }

  // The filter found more, or finished.
  found(): Reveal {
    return this.following ? this.follow(false) : null
  }

  // An entry was appended.
  added(id: number): Reveal {
    if (!this.current) return null
    this.filter.added(id)
    return this.found()
  }

  move(move: Move, tops?: (id: number) => number, height?: number): number | null {
    const to = moveTo(this.order(), this.selected, move, tops, height)
    if (to === null) return null
    this.pick(to)
    return to
  }

  pick(id: number): void {
    this.selected = id
    this.following = false
  }

  // The window was hidden: it comes back with the whole list, the query being for one look at it.
  hidden(): Reveal {
    return this.setQuery('')
  }

  // The window has the focus again: the newest entry shown is selected.
  focused(): number | null {
    const newest = this.order()[0]
    if (newest === undefined) return null
    this.pick(newest)
    return newest
  }

  // Selects the first match; the top of the page, with the field, comes into view for a new query
  // and whenever the selection moves to a match found later.
  private follow(newQuery: boolean): Reveal {
    const first = this.order()[0] ?? null
    if (first === this.selected && !newQuery) return null
    this.selected = first
    return 'top'
  }
}
