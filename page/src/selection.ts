// Moving the keyboard selection over the entries shown, newest first, and what an entry is called
// for assistive technology.
import { IMAGE_PREFIX, TEXT_ITEM, type HistoryItem } from './types'

export type Move = 'up' | 'down' | 'pageUp' | 'pageDown' | 'first' | 'last'

// The entry a move selects. `shown` are the indices of the entries shown, top (newest) first;
// `tops` gives an entry's top on screen, for the page moves, which go as far as one `height` takes
// them and at least one entry. With nothing selected, or the selection not shown, a move selects
// the top entry, or the bottom one for `last`.
export function moveTo(
  shown: readonly number[],
  selected: number | null,
  move: Move,
  tops: (index: number) => number = () => 0,
  height = 0,
): number | null {
  if (shown.length === 0) return null
  const at = selected === null ? -1 : shown.indexOf(selected)
  if (move === 'last') return shown[shown.length - 1]
  if (move === 'first' || at < 0) return shown[0]
  if (move === 'up' || move === 'down') return shown[clamp(at + (move === 'down' ? 1 : -1), shown.length)]
  const step = move === 'pageDown' ? 1 : -1
  const from = tops(shown[at])
  let to = clamp(at + step, shown.length)
  for (let i = to + step; i >= 0 && i < shown.length; i += step) {
    if (Math.abs(tops(shown[i]) - from) > height) break
    to = i
  }
  return shown[to]
}

const clamp = (at: number, length: number): number => Math.min(Math.max(at, 0), length - 1)

// How much of a text's beginning is looked at for its first line.
const HEAD_LENGTH = 1024
// The longest name given.
const NAME_LENGTH = 200

// An entry's name: a text's first line, or an image's size.
export function entryName(item: HistoryItem): string {
  if (item.type === TEXT_ITEM) {
    const lines = item.value.slice(0, HEAD_LENGTH).split(/\r\n|[\n\r\u2028\u2029]/)
    // A text that starts with blank lines is named by its first line with something on it.
    const line = lines.find((l) => l.trim() !== '') ?? ''
    return line.trim().slice(0, NAME_LENGTH) || 'Text'
  }
  const size = pngSize(item.value)
  return size ? `Image, ${size.width} by ${size.height} pixels` : 'Image'
}

// An image's width and height from its PNG header (the first chunk, IHDR), without decoding it.
export function pngSize(dataUrl: string): { width: number; height: number } | null {
  if (!dataUrl.startsWith(IMAGE_PREFIX)) return null
  let bytes: string
  try {
    // 24 bytes: the signature, the chunk's length and type, the width and the height.
    bytes = atob(dataUrl.slice(IMAGE_PREFIX.length, IMAGE_PREFIX.length + 32))
  } catch {
    return null
  }
  if (bytes.length < 24 || bytes.slice(0, 8) !== '\x89PNG\r\n\x1a\n' || bytes.slice(12, 16) !== 'IHDR') return null
  const word = (at: number): number =>
    ((bytes.charCodeAt(at) << 24) | (bytes.charCodeAt(at + 1) << 16) | (bytes.charCodeAt(at + 2) << 8) | bytes.charCodeAt(at + 3)) >>> 0
  return { width: word(16), height: word(20) }
}
