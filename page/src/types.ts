export const TEXT_ITEM = 1
export const IMAGE_ITEM = 2

export interface HistoryItem {
  type: number
  value: string
  date: Date
}

export interface ChangePayload {
  value: string
}

export const IMAGE_PREFIX = 'data:image/png;base64,'
