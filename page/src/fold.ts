// The filter compares texts after folding: compatibility decomposition (NFKD) with the combining
// marks dropped, then lower case, so "Café", "CAFE" and "ｃａｆｅ" all read "cafe". Every run of
// white space reads as one space: a one-line query can then find a phrase that wraps onto the next
// line of the text.

// Texts up to this many UTF-16 units are folded at once; a longer one a slice at a time, so that
// no task holds the page for long.
export const SLICE_LENGTH = 128 * 1024

const MARKS = /\p{M}+/gu
const SPACES = /\s+/g
const NOT_ASCII = /[^\x00-\x7f]/

export function fold(text: string): string {
  let folded = text
  if (NOT_ASCII.test(folded)) {
    // Lower case knows one context, the Greek final sigma; both forms read as the plain one.
    folded = folded.normalize('NFKD').replace(MARKS, '').toLowerCase().replace(/ς/g, 'σ')
  } else {
    folded = folded.toLowerCase()
  }
  return folded.replace(SPACES, ' ')
}

// A text's folded form, in the order of the text, as far as it has been folded.
export interface Folded {
  chunks: string[]
  // How much of the text, in UTF-16 units, the chunks hold.
  done: number
  // Some slice folded to more units than it has (one U+FDFA folds to 18): such a copy is not kept
  // past the search that made it, or a text of megabytes would hold the page's process to
  // gigabytes for good.
  grows?: boolean
  // The last chunk ends in a space (it may have been let go of already).
  endsInSpace?: boolean
}

// Entries never change: each is folded once, keyed by the entry itself, unless it grows.
const cache = new WeakMap<object, Folded>()

export function foldedOf(key: object): Folded {
  let folded = cache.get(key)
  if (!folded) {
    folded = { chunks: [], done: 0 }
    cache.set(key, folded)
  }
  return folded
}

// Drops a folded copy that grows; the next search folds its text again.
export function letGo(folded: Folded): void {
  if (!folded.grows) return
  folded.chunks = []
  folded.done = 0
  folded.endsInSpace = false
}

export const isFolded = (folded: Folded, text: string): boolean => folded.done >= text.length

const isHigh = (unit: number): boolean => unit >= 0xd800 && unit <= 0xdbff

// Folds the next slice of `text` into `folded`. Every look at the text is a short slice of it: a
// long answer arrives as appended pieces, and reading the whole would join them all at once.
export function foldNext(folded: Folded, text: string): void {
  if (isFolded(folded, text)) return
  let end = Math.min(text.length, folded.done + SLICE_LENGTH)
  let slice = text.slice(folded.done, end)
  // A slice never ends between the two halves of a surrogate pair.
  if (end < text.length && isHigh(slice.charCodeAt(slice.length - 1))) {
    end -= 1
    slice = slice.slice(0, -1)
  }
  let chunk = fold(slice)
  // A run of white space across the cut is still one space.
  if (folded.endsInSpace && chunk.startsWith(' ')) chunk = chunk.slice(1)
  folded.endsInSpace = chunk.endsWith(' ')
  if (chunk.length > slice.length) folded.grows = true
  folded.chunks.push(chunk)
  folded.done = end
}

// Where a search of folded chunks stands: the next chunk to look at, and the end of the chunks
// before it, where a match may begin.
export interface Search {
  chunk: number
  tail: string
}

export const newSearch = (): Search => ({ chunk: 0, tail: '' })

// Looks at the next folded chunk for `query` (folded, not empty). True when found.
export function searchNext(folded: Folded, search: Search, query: string): boolean {
  const chunk = folded.chunks[search.chunk]
  if (chunk === undefined) return false
  search.chunk += 1
  const keep = query.length - 1
  const found = chunk.includes(query) || (search.tail !== '' && (search.tail + chunk.slice(0, keep)).includes(query))
  search.tail = keep === 0 ? '' : (search.tail + chunk.slice(-keep)).slice(-keep)
  // A copy that grows is held one slice at a time.
  if (folded.grows) folded.chunks[search.chunk - 1] = ''
  return found
}
