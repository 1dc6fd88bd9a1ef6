// What a key press means to the history view, by where the focus is.
import type { Move } from './selection'

// `list`: the page itself or an element of it that takes no keys of its own, a card's read-only
// text area included (it keeps only the keys that select or copy its text); `field`: the filter
// field; `control`: a button or link, which keeps Enter and Space.
export type Place = 'list' | 'field' | 'control'

export type KeyAction =
  | { kind: 'move'; move: Move }
  | { kind: 'copy'; paste: boolean }
  | { kind: 'escape' }
  | { kind: 'type'; text: string }
  | { kind: 'erase' }

type Key = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey' | 'shiftKey'>

const moves: Record<string, Move> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  PageUp: 'pageUp',
  PageDown: 'pageDown',
  Home: 'first',
  End: 'last',
}

// One character that shows: not a control character, not a named key such as "Tab" or "Dead".
const isPrintable = (key: string): boolean => [...key].length === 1 && !/\p{Cc}/u.test(key)

// `filtering`: a query is active, so a space extends it rather than scrolling the page.
export function keyAction(key: Key, place: Place, filtering: boolean): KeyAction | null {
  if (key.ctrlKey || key.altKey || key.metaKey) return null
  if (key.key === 'Enter') return place === 'control' ? null : { kind: 'copy', paste: key.shiftKey }
  if (key.shiftKey && !isPrintable(key.key)) return null
  if (key.key === 'Escape') return { kind: 'escape' }
  const move = moves[key.key]
  // In the field, Home and End move its caret.
  if (move && !(place === 'field' && (move === 'first' || move === 'last'))) return { kind: 'move', move }
  if (place === 'field') return null
  if (key.key === 'Backspace') return filtering ? { kind: 'erase' } : null
  if (key.key === ' ' && (!filtering || place === 'control')) return null
  return isPrintable(key.key) ? { kind: 'type', text: key.key } : null
}
