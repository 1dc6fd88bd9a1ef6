// Moving the keyboard selection over the entries shown, newest first.

export type Move = 'up' | 'down' | 'pageUp' | 'pageDown' | 'first' | 'last'

// The entry a move selects. `shown` are the indices of the entries shown, top (newest) first;
// `tops` gives an entry's top on screen, for the page moves, which go as far as one `height` takes
// them and at least one entry. With nothing selected, or the selection not shown, a move selects
// the top entry, or the bottom one for `last`.
export function moveTo(
  shown: readonly number[],
  selected: number | null,
  move: Move,
  tops: (index: number) => number = () => 0,
  height = 0,
): number | null {
  if (shown.length === 0) return null
  const at = selected === null ? -1 : shown.indexOf(selected)
  if (move === 'last') return shown[shown.length - 1]
  if (move === 'first' || at < 0) return shown[0]
  if (move === 'up' || move === 'down') return shown[clamp(at + (move === 'down' ? 1 : -1), shown.length)]
  const step = move === 'pageDown' ? 1 : -1
  const from = tops(shown[at])
  let to = clamp(at + step, shown.length)
  for (let i = to + step; i >= 0 && i < shown.length; i += step) {
    if (Math.abs(tops(shown[i]) - from) > height) break
    to = i
  }
  return shown[to]
}

const clamp = (at: number, length: number): number => Math.min(Math.max(at, 0), length - 1)
