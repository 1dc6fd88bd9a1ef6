import { computed, ref, shallowRef } from 'vue'
import type { Span } from '../preview'
import { earlier, firstWindow, isLong, lastWindow, later, preview, within } from '../preview'
import { TEXT_ITEM, type HistoryItem } from '../types'

const outside = (at: number, span: Span): boolean => at < span.start || at > span.end

// The text area of a card: what it shows of the item's text (`shown`), and the handlers that move
// the window over a long text as the user reaches in, scrolls, jumps and copies.
export function useTextWindow(item: () => HistoryItem) {
  const itemText = () => item().value
  // A long text shows its beginning until the user reaches into its area (pointer, wheel, focus,
  // keys); from then on the area holds `span` of it, a window that slides as the user scrolls or
  // jumps. Only how much is laid out depends on it, never what the item holds.
  const area = ref<HTMLTextAreaElement>()
  const span = shallowRef<Span | null>(null)
  const long = computed(() => item().type === TEXT_ITEM && isLong(itemText()))
  const shown = computed(() => {
    const text = itemText()
    if (!long.value) return text
    return span.value ? text.slice(span.value.start, span.value.end) : preview(text)
  })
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
    if (!long.value || span.value) return
    const next = firstWindow(itemText())
    span.value = next
    // At once, for a key's own action to work on it; the beginning shown stays where it was.
    if (area.value) area.value.value = itemText().slice(next.start, next.end)
  }

  // What the area shows of the text now, in text offsets.
  function current(): Span {
    return span.value ?? { start: 0, end: area.value!.value.length }
  }

  // The selected part of the text, in text offsets.
  function selection(): Span {
    const el = area.value!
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
    if (from === 0 && to === el.value.length && to > 0 && (now.start > 0 || now.end < itemText().length)) {
      return { start: 0, end: itemText().length }
    }
    return { start: now.start + from, end: now.start + to }
  }

  // Lays out another window, keeping the text in view where it was when the two overlap, and the
  // selection where it was in the text.
  function show(next: Span): void {
    const el = area.value!
    const text = itemText()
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
    span.value = next
    // A new value puts the caret at its end, and the next key would scroll there: keep it in place.
    const part = within(next, selected)
    el.setSelectionRange(part.start, part.end, direction)
    el.scrollTop = top + shift
  }

  function onScroll(): void {
    const el = area.value!
    const now = span.value
    if (!now) return
    const text = itemText()
    const margin = el.clientHeight
    if (now.end < text.length && el.scrollTop + el.clientHeight >= el.scrollHeight - margin) show(later(text, now))
    else if (now.start > 0 && el.scrollTop <= margin) show(earlier(text, now))
  }

  function onKeydown(event: KeyboardEvent): void {
    reachIn()
    if (!long.value || !event.ctrlKey || event.altKey || event.metaKey) return
    const el = area.value!
    const text = itemText()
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
        anchor = outside(start, span.value!) ? start : null
        const part = within(span.value!, held)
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
    if (dragAnchor === null || !area.value) return
    const selected = selection()
    anchor = outside(dragAnchor, current()) ? dragAnchor : null
    dragAnchor = null
    held = selected
  }

  function onCopy(event: ClipboardEvent): void {
    if (!long.value || !event.clipboardData) return
    const part = selection()
    if (part.start === part.end) return
    event.clipboardData.setData('text/plain', itemText().slice(part.start, part.end))
    event.preventDefault()
  }

  return { area, shown, reachIn, onScroll, onKeydown, onPointerdown, onCopy }
}
