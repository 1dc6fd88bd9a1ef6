import { invoke } from './transport'
import { IMAGE_ITEM, IMAGE_PREFIX, TEXT_ITEM, type HistoryItem, type ItemType } from '../types'

interface JournalEntry {
  type: unknown
  date: unknown
  value?: unknown
}

// The entries this window had before its page's process ended, with their dates, from the copy the
// native side keeps; none on the program's first load. Short values come with the list, each long
// one is asked for by itself. An entry that cannot be read is left out rather than lose the rest.
export async function restoreHistory(): Promise<HistoryItem[]> {
  let entries: unknown
  try {
    entries = await invoke('plugin:history|entries')
  } catch {
    return []
  }
  if (!Array.isArray(entries)) return []
  const items: HistoryItem[] = []
  for (const [index, entry] of (entries as JournalEntry[]).entries()) {
    if (typeof entry?.date !== 'number') continue
    let value = entry.value
    if (typeof value !== 'string') {
      try {
        value = await invoke<string>('plugin:history|value', { index })
      } catch {
        continue
      }
    }
    if (typeof value !== 'string') continue
    const image = entry.type === IMAGE_ITEM
    items.push({ type: image ? IMAGE_ITEM : TEXT_ITEM, value: image ? IMAGE_PREFIX + value : value, date: new Date(entry.date) })
  }
  return items
}

// The value a watcher last saw of its kind, so that a restored page does not capture again what
// the clipboard still holds.
export function lastValue(items: HistoryItem[], type: ItemType): string {
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i]
    if (item.type === type) return type === IMAGE_ITEM ? item.value.slice(IMAGE_PREFIX.length) : item.value
  }
  return ''
}
