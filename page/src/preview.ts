// A text area lays out its whole text before it can paint, which takes seconds for a text of
// megabytes. A long text is therefore shown first by its beginning; the whole text follows the
// first time the user reaches into the text area.

// Texts up to this many UTF-16 units are shown whole from the start.
export const WHOLE_LIMIT = 64 * 1024
// The beginning shown of a longer text: far more than four rows, so the text area still scrolls.
export const PREVIEW_LENGTH = 8 * 1024

export function isLong(text: string): boolean {
  return text.length > WHOLE_LIMIT
}

// The text's beginning, never ending inside a surrogate pair.
export function preview(text: string): string {
  if (!isLong(text)) return text
  let end = PREVIEW_LENGTH
  const last = text.charCodeAt(end - 1)
  if (last >= 0xd800 && last <= 0xdbff) end--
  return text.slice(0, end)
}
