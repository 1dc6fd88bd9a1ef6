// A text area lays out its whole text before it can paint, which takes seconds for a text of
// megabytes. A long text is therefore shown first by its beginning, and once the user reaches into
// the text area, by a window of bounded length that slides along the text as the user scrolls.
// What the item holds never changes; only how much of it is laid out.

// Texts up to this many UTF-16 units are shown whole from the start.
export const WHOLE_LIMIT = 64 * 1024
// The beginning shown of a longer text: far more than four rows, so the text area still scrolls.
export const PREVIEW_LENGTH = 8 * 1024
// The most of a long text laid out at once, once the user is in it. WebKit lays out a text area
// at about a microsecond a unit; a move of the window lays out the part it keeps and then the
// whole window, in one frame.
export const WINDOW_LENGTH = 32 * 1024
// What a move keeps of the window it leaves: the part in view, and more, so the view stays put.
export const KEPT_LENGTH = 8 * 1024
// How far a window's start looks for the beginning of a line, so that the lines it keeps wrap as
// they did and the view can be kept exactly.
export const LINE_SEARCH = 2 * 1024

// A part of a text, from `start` up to, not including, `end`, in UTF-16 units.
export interface Span {
  start: number
  end: number
}

export function isLong(text: string): boolean {
  return text.length > WHOLE_LIMIT
}

const isHigh = (unit: number): boolean => unit >= 0xd800 && unit <= 0xdbff
const isLow = (unit: number): boolean => unit >= 0xdc00 && unit <= 0xdfff

// Every look at the units of a text is made in a short slice of it: a long answer arrives as
// appended pieces, and reading a unit of the whole text would make the engine join all of them
// first, tens of megabytes at once, while the page waits.
function splitsPair(text: string, at: number): boolean {
  if (at <= 0 || at >= text.length) return false
  const pair = text.slice(at - 1, at + 1)
  return isHigh(pair.charCodeAt(0)) && isLow(pair.charCodeAt(1))
}

// An end at or before `at` that does not split a surrogate pair.
function endBefore(text: string, at: number): number {
  if (at >= text.length) return text.length
  return splitsPair(text, at) ? at - 1 : at
}

// A start at or after `at`: the first line start within reach, else `at` outside a surrogate pair.
function startAfter(text: string, at: number): number {
  if (at <= 0) return 0
  if (at >= text.length) return text.length
  const reach = text.slice(at - 1, Math.min(text.length, at + LINE_SEARCH) - 1)
  for (let i = 0; i < reach.length; i++) if (reach.charCodeAt(i) === 0x0a) return at + i
  return splitsPair(text, at) ? at + 1 : at
}

// The text's beginning, never ending inside a surrogate pair.
export function preview(text: string): string {
  if (!isLong(text)) return text
  const head = text.slice(0, PREVIEW_LENGTH + 1)
  return head.slice(0, endBefore(head, PREVIEW_LENGTH))
}

export function firstWindow(text: string): Span {
  return { start: 0, end: endBefore(text, WINDOW_LENGTH) }
}

// A window whose first lines hold `at`.
export function windowAt(text: string, at: number): Span {
  const start = startAfter(text, Math.max(0, at - LINE_SEARCH))
  return { start, end: endBefore(text, start + WINDOW_LENGTH) }
}

export function lastWindow(text: string): Span {
  return { start: startAfter(text, text.length - WINDOW_LENGTH), end: text.length }
}

// The window further on, keeping the last part of this one; this one if it reaches the end.
export function later(text: string, span: Span): Span {
  if (span.end >= text.length) return span
  const start = startAfter(text, span.end - KEPT_LENGTH)
  return { start, end: endBefore(text, start + WINDOW_LENGTH) }
}

// The window further back, keeping the first part of this one; this one if it is the first.
export function earlier(text: string, span: Span): Span {
  if (span.start <= 0) return span
  const start = startAfter(text, span.start + KEPT_LENGTH - WINDOW_LENGTH)
  return { start, end: endBefore(text, start + WINDOW_LENGTH) }
}

// Where a part of the text shows in a window, in the window's own offsets; an empty part at the
// nearer edge when it lies outside.
export function within(span: Span, part: Span): Span {
  const clamp = (at: number): number => Math.min(Math.max(at, span.start), span.end) - span.start
  return { start: clamp(part.start), end: clamp(part.end) }
}
