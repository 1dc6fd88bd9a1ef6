import type { Span } from './preview'
import { earlier, firstWindow, lastWindow, later, preview, windowAt, within } from './preview'

const outside = (at: number, span: Span): boolean => at < span.start || at > span.end

// The text area of a long text's card: it shows the text's beginning until the user reaches in
// (pointer, wheel, focus, keys); from then on it holds `span` of the text, a window that slides as
// the user scrolls or jumps. Only how much is laid out changes, never the text. Each long text's
// area gets one of these; a short text's area holds its whole text and needs none.
const windows = new WeakMap<HTMLTextAreaElement, (at: number) => number>()

// Brings the part of the text at offset `at` into the area's first lines; where the area holds
// the whole text, by scrolling alone.
export function showTextAt(el: HTMLTextAreaElement, at: number): void {
  const moved = windows.get(el)
  // A text that fits its rows shows all of it already: nothing to lay out again.
  if (!moved && el.scrollHeight <= el.clientHeight) return
  // On the first line already: nothing to lay out.
  if (!moved && at < 64 && !el.value.slice(0, at).includes('\n')) el.scrollTop = 0
  else scrollToOffset(el, moved ? moved(at) : at)
}

// Scrolls the area so that the line holding `at` (an offset into its value) is its first line.
function scrollToOffset(el: HTMLTextAreaElement, at: number): void {
  const value = el.value
  // What comes before `at`, wrapped as the area wraps it, is this high.
  el.value = value.slice(0, at)
  const height = el.scrollHeight
  el.value = value
  const line = parseFloat(getComputedStyle(el).lineHeight) || 24
  const padding = parseFloat(getComputedStyle(el).paddingTop) || 0
  el.scrollTop = Math.max(0, height - line - 2 * padding)
}

export function attachTextWindow(el: HTMLTextAreaElement, text: string): void {
  let span: Span | null = null
  el.value = preview(text)

  // The selection (or the caret) as it was when the window last moved, in text offsets: while the
  // area shows the part of it that is in the window, it stands, and a copy takes all of it.
  let held: Span | null = null
  // Where the selection or the caret starts, in text offsets, when a move of the window left that
  // outside it: the text area's own record of it went with the old value, yet a Shift+click extends
  // the selection from there.
  let anchor: number | null = null
  // Where a selection being made with the pointer starts, once the window has moved under it or
  // when it extends one that starts outside the window.
  let dragging = false
  let dragAnchor: number | null = null

  function reachIn(): void {
    if (span) return
    const next = firstWindow(text)
    span = next
    // At once, for a key's own action to work on it; the beginning shown stays where it was.
    el.value = text.slice(next.start, next.end)
  }

  // What the area shows of the text now, in text offsets.
  function current(): Span {
    return span ?? { start: 0, end: el.value.length }
  }

  // The selected part of the text, in text offsets.
  function selection(): Span {
    const now = current()
    const from = el.selectionStart
    const to = el.selectionEnd
    if (dragAnchor !== null) {
      const focus = now.start + (el.selectionDirection === 'backward' ? from : to)
      return focus < dragAnchor ? { start: focus, end: dragAnchor } : { start: dragAnchor, end: focus }
    }
    if (held) {
      const part = within(now, held)
      if (part.start === from && part.end === to) return held
    }
    // Selecting all of a window is selecting all of the text.
    if (from === 0 && to === el.value.length && to > 0 && (now.start > 0 || now.end < text.length)) {
      return { start: 0, end: text.length }
    }
    return { start: now.start + from, end: now.start + to }
  }

  // Lays out another window, keeping the text in view where it was when the two overlap, and the
  // selection where it was in the text.
  function show(next: Span): void {
    const now = current()
    if (next.start === now.start && next.end === now.end) return
    if (dragging && dragAnchor === null) {
      dragAnchor = now.start + (el.selectionDirection === 'backward' ? el.selectionEnd : el.selectionStart)
    }
    const selected = selection()
    const direction = el.selectionDirection ?? 'none'
    held = selected
    const start = dragAnchor ?? (direction === 'backward' ? selected.end : selected.start)
    anchor = outside(start, next) ? start : null
    const top = el.scrollTop
    let shift = 0
    if (next.start > now.start && next.start < now.end) {
      // The part dropped at the head was this high.
      const before = el.scrollHeight
      el.value = text.slice(next.start, now.end)
      shift = el.scrollHeight - before
    } else if (next.start < now.start && next.end > now.start) {
      // The part added at the head is this high.
      el.value = text.slice(now.start, next.end)
      const kept = el.scrollHeight
      el.value = text.slice(next.start, next.end)
      shift = el.scrollHeight - kept
    }
    const value = text.slice(next.start, next.end)
    if (el.value !== value) el.value = value
    span = next
    // A new value puts the caret at its end, and the next key would scroll there: keep it in place.
    const part = within(next, selected)
    el.setSelectionRange(part.start, part.end, direction)
    el.scrollTop = top + shift
  }

  function onScroll(): void {
    const now = span
    if (!now) return
    const margin = el.clientHeight
    if (now.end < text.length && el.scrollTop + el.clientHeight >= el.scrollHeight - margin) show(later(text, now))
    else if (now.start > 0 && el.scrollTop <= margin) show(earlier(text, now))
  }

  function onKeydown(event: KeyboardEvent): void {
    reachIn()
    if (!event.ctrlKey || event.altKey || event.metaKey) return
    if (event.key === 'a' || event.key === 'A') {
      held = null
      anchor = null
    } else if (event.key === 'End' || event.key === 'Home') {
      const toEnd = event.key === 'End'
      const selected = selection()
      show(toEnd ? lastWindow(text) : firstWindow(text))
      if (event.shiftKey) {
        // Extend from where the selection starts, as the key does within a window.
        const start = toEnd ? selected.start : selected.end
        held = toEnd ? { start, end: text.length } : { start: 0, end: start }
        anchor = outside(start, span!) ? start : null
        const part = within(span!, held)
        el.setSelectionRange(part.start, part.end, toEnd ? 'forward' : 'backward')
        event.preventDefault()
      }
      el.scrollTop = toEnd ? el.scrollHeight : 0
    }
  }

  function onPointerdown(event: PointerEvent): void {
    // A new selection starts with the primary button; the context menu acts on the one there is.
    if (event.button === 0) {
      held = null
      dragAnchor = event.shiftKey ? anchor : null
      anchor = null
      dragging = true
      window.addEventListener('pointerup', endDrag, { once: true })
    }
    reachIn()
  }

  function endDrag(): void {
    dragging = false
    if (dragAnchor === null) return
    const selected = selection()
    anchor = outside(dragAnchor, current()) ? dragAnchor : null
    dragAnchor = null
    held = selected
  }

  function onCopy(event: ClipboardEvent): void {
    if (!event.clipboardData) return
    const part = selection()
    if (part.start === part.end) return
    event.clipboardData.setData('text/plain', text.slice(part.start, part.end))
    event.preventDefault()
  }

  // Moves the window to `at`; where `at` is in it now.
  windows.set(el, (at) => {
    reachIn()
    show(windowAt(text, at))
    return at - current().start
  })

  el.addEventListener('pointerdown', onPointerdown)
  el.addEventListener('wheel', reachIn, { passive: true })
  el.addEventListener('focus', reachIn)
  el.addEventListener('keydown', onKeydown)
  el.addEventListener('scroll', onScroll, { passive: true })
  el.addEventListener('copy', onCopy)
}
