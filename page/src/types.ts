export const TEXT_ITEM = 1 as const
export const IMAGE_ITEM = 2 as const
export type ItemType = typeof TEXT_ITEM | typeof IMAGE_ITEM

export interface HistoryItem {
  type: ItemType
  // The text, or the image's data URL until its entry is drawn; then '', and the image is asked
  // of the native side when it is wanted.
  value: string
  date: Date
}

export interface ChangePayload {
  value: string
}

export const IMAGE_PREFIX = 'data:image/png;base64,'
