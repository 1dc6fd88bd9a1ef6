// Which entries hold the query. Short texts are looked through at once; a long one a slice at a
// time in tasks of their own, newest first, so the page paints between them and the matches
// already found show while the rest is still being looked through.
import { fold, foldNext, foldedOf, isFolded, letGo, newSearch, searchNext, SLICE_LENGTH, type Search } from './fold'
import type { Entry } from './entry'

// How long one task of the filter may run before the page gets to paint again.
export const TASK_BUDGET_MS = 30

export type Schedule = (run: () => void) => void

// The next task comes after the next frame: WebKit runs the timers that are due before it
// paints, so tasks queued one after the other would hold the paint back until the search ends.
// A hidden page paints nothing and is not held back.
const afterNextFrame: Schedule = (run) => {
  if (document.visibilityState === 'visible') requestAnimationFrame(() => void setTimeout(run, 0))
  else setTimeout(run, 0)
}

interface Pending {
  index: number
  search: Search
}

export class Filter {
  private query = ''
  private found = new Set<number>()
  // For a long text found: the slice of it that holds the match.
  private slices = new Map<number, number>()
  private pending: Pending[] = []
  private generation = 0
  private scheduledFor = -1

  // `items` are the entries, oldest first, as plain objects; `changed` hears of matches found
  // after `set` or `added` has returned, and of the end of the search.
  constructor(
    private readonly items: () => readonly Entry[],
    private readonly changed: () => void,
    private readonly schedule: Schedule = afterNextFrame,
  ) {}

  get active(): boolean {
    return this.query !== ''
  }

  // True once every entry has been looked through for the current query.
  get complete(): boolean {
    return this.pending.length === 0
  }

  // The entries found so far that hold the query, by index.
  matches(): ReadonlySet<number> {
    return this.found
  }

  // Where in an entry found its first match lies, as an offset into its text, when it can be told
  // from the text as typed (the same letters, in any case); null otherwise.
  whereIn(index: number, typed: string): number | null {
    const entry = this.items()[index]
    if (entry?.kind !== 'text' || !this.found.has(index) || !typed) return null
    // The text is looked at in a slice: around the one the match was found in, for a long text.
    const slice = this.slices.get(index) ?? 0
    const from = Math.max(0, slice * SLICE_LENGTH - typed.length * 4)
    const part = entry.text.slice(from, Math.min(entry.text.length, (slice + 1) * SLICE_LENGTH + typed.length * 4))
    const at = part.toLowerCase().indexOf(typed.toLowerCase())
    return at < 0 ? null : from + at
  }

  set(query: string): void {
    this.generation += 1
    this.query = fold(query)
    this.found = new Set()
    this.slices = new Map()
    this.pending = []
    if (!this.active) return
    const items = this.items()
    for (let i = items.length - 1; i >= 0; i--) this.look(i, items[i])
    this.later()
  }

  // An entry appended while a query is active.
  added(index: number): void {
    if (!this.active) return
    this.look(index, this.items()[index])
    // Newest first: the new entry goes before the older ones still being looked through.
    const last = this.pending[this.pending.length - 1]
    if (last?.index === index) this.pending.unshift(this.pending.pop()!)
    this.later()
  }

  private look(index: number, item: Entry): void {
    if (item.kind !== 'text') return
    const text = item.text
    if (text.length > SLICE_LENGTH) {
      letGo(foldedOf(item))
      this.pending.push({ index, search: newSearch() })
      return
    }
    const folded = foldedOf(item)
    // A folded copy far longer than its text is made for this look only.
    const chunk = folded.grows ? fold(text) : (foldNext(folded, text), folded.chunks[0] ?? '')
    if (chunk.includes(this.query)) this.found.add(index)
    letGo(folded)
  }

  private later(): void {
    if (this.pending.length === 0 || this.scheduledFor === this.generation) return
    const generation = this.generation
    this.scheduledFor = generation
    this.schedule(() => {
      if (generation !== this.generation) return
      this.scheduledFor = -1
      this.run()
    })
  }

  private run(): void {
    const items = this.items()
    const deadline = performance.now() + TASK_BUDGET_MS
    let changed = false
    const waiting = this.pending.length
    while (this.pending.length > 0 && performance.now() < deadline) {
      const { index, search } = this.pending[0]
      const item = items[index]
      if (item.kind !== 'text') {
        this.pending.shift()
        continue
      }
      const folded = foldedOf(item)
      if (search.chunk >= folded.chunks.length) {
        if (isFolded(folded, item.text)) {
          this.pending.shift()
          continue
        }
        foldNext(folded, item.text)
      }
      if (searchNext(folded, search, this.query)) {
        this.found.add(index)
        this.slices.set(index, search.chunk - 1)
        this.pending.shift()
        changed = true
      }
    }
    this.later()
    if (changed || (waiting > 0 && this.complete)) this.changed()
  }
}
