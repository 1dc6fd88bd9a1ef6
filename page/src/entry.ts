// An entry of the history as the view draws it: made once from what was captured, never changed.
import { IMAGE_PREFIX, TEXT_ITEM, type HistoryItem } from './types'

export interface TextEntry {
  readonly kind: 'text'
  // The entry's place in the history, oldest first; the native side knows it by the same number.
  readonly id: number
  readonly text: string
  readonly date: Date
}

// The picture itself is not kept here: its card is drawn from it once, and a copy-back asks the
// native side for it.
export interface ImageEntry {
  readonly kind: 'image'
  readonly id: number
  // From the PNG's header; null when the data is not a PNG.
  readonly size: { readonly width: number; readonly height: number } | null
  readonly date: Date
}

export type Entry = TextEntry | ImageEntry

// What a captured item becomes, with the picture its card is drawn from, for an image.
export function entryOf(id: number, item: HistoryItem): { entry: Entry; picture?: string } {
  // Anything that is not the number 1 is drawn as an image.
  if (item.type === TEXT_ITEM) return { entry: Object.freeze({ kind: 'text', id, text: item.value, date: item.date }) }
  const entry: ImageEntry = Object.freeze({ kind: 'image', id, size: pngSize(item.value), date: item.date })
  return { entry, picture: item.value }
}

// How much of a text's beginning is looked at for its name.
const HEAD_LENGTH = 1024
// The most words, and characters, a name takes.
const NAME_WORDS = 8
const NAME_LENGTH = 80

// What an entry is called for assistive technology: its first words, or an image's size.
export function entryName(entry: Entry): string {
  if (entry.kind === 'image') return entry.size ? `image, ${entry.size.width} by ${entry.size.height} pixels` : 'image'
  const words = entry.text.slice(0, HEAD_LENGTH).trim().split(/\s+/).slice(0, NAME_WORDS).join(' ')
  return words.slice(0, NAME_LENGTH) || 'empty text'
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
