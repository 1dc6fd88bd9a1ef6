export const TEXT_ITEM = 1 as const
export const IMAGE_ITEM = 2 as const
export type ItemType = typeof TEXT_ITEM | typeof IMAGE_ITEM

export interface HistoryItem {
  type: ItemType
  // The text, or the image's data URL: what was captured, as it crossed the bridge. The view
  // keeps an entry (entry.ts) made from it, and an image's data URL only until it is drawn.
  value: string
  date: Date
}

export interface ChangePayload {
  value: string
}

export const IMAGE_PREFIX = 'data:image/png;base64,'
