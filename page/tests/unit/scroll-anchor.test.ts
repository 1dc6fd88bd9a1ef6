import { describe, expect, it } from 'vitest'
import { topInView } from '../../src/scroll-anchor'

// Ten entries 100 pixels high, the newest (the last) at the top of the page, the window's top
// `scrolled` pixels down it; `hidden` entries are left out by the filter (no height) or in a group
// left out whole (their boxes kept, drawn nowhere).
function rows(scrolled: number, hidden: Record<number, 'filtered' | 'group'> = {}): Element[] {
  let y = -scrolled
  const out: Element[] = []
  for (let id = 9; id >= 0; id--) {
    const how = hidden[id]
    const top = y
    const height = how === 'filtered' ? 0 : 100
    if (how !== 'group') y += height
    out[id] = {
      getBoundingClientRect: () => ({ top, bottom: top + height, height }),
      closest: () => (how ? {} : null),
    } as unknown as Element
  }
  return out
}

// The newest entry whose box reaches into the window, found by measuring every entry.
function byEveryEntry(list: Element[]): number {
  for (let i = list.length - 1; i >= 0; i--) {
    const box = list[i].getBoundingClientRect()
    if (box.height > 0 && box.bottom > 0 && !list[i].closest('[aria-hidden]')) return i
  }
  return -1
}

describe('the entry at the top of the window', () => {
  const layouts: [string, Element[]][] = [
    ['at the top', rows(0)],
    ['part of an entry above the window', rows(250)],
    ['on an entry edge', rows(300)],
    ['past every entry', rows(1200)],
    ['entries left out around the window', rows(250, { 7: 'filtered', 6: 'filtered', 5: 'group', 4: 'group', 2: 'filtered' })],
    ['the entry at the top left out', rows(100, { 8: 'filtered', 7: 'group' })],
    ['every entry left out', rows(0, Object.fromEntries(Array.from({ length: 10 }, (_, i) => [i, 'filtered'])))],
  ]

  it.each(layouts)('%s: found from wherever the last one was', (_, list) => {
    const expected = byEveryEntry(list)
    for (let from = 0; from < list.length; from++) expect([from, topInView(list, from)]).toEqual([from, expected])
  })
})
