import { describe, expect, it, vi } from 'vitest'
import { fold, foldNext, foldedOf, isFolded, newSearch, searchNext, SLICE_LENGTH, type Folded } from '../../src/fold'
import { Filter } from '../../src/filter'
import { keyAction, type Place } from '../../src/keyboard'
import { moveTo, type Move } from '../../src/selection'
import { entryName, entryOf, pngSize, type Entry } from '../../src/entry'
import { IMAGE_ITEM, TEXT_ITEM, type HistoryItem } from '../../src/types'

let ids = 0
const text = (value: string): Entry => entryOf(ids++, { type: TEXT_ITEM, value, date: new Date(0) }).entry
const image = (value: string): Entry => entryOf(ids++, { type: IMAGE_ITEM, value, date: new Date(0) }).entry

// Whether `query` finds `value`, folded a slice at a time as a long text is.
function finds(value: string, query: string): boolean {
  const folded: Folded = { chunks: [], done: 0 }
  while (!isFolded(folded, value)) foldNext(folded, value)
  const search = newSearch()
  const q = fold(query)
  for (let i = 0; i < folded.chunks.length; i++) if (searchNext(folded, search, q)) return true
  return false
}

describe('folding', () => {
  it.each([
    ['case', 'Hello World', 'hello world', true],
    ['upper-case query', 'hello world', 'WORLD', true],
    ['accents in the text', 'Crème brûlée à la carte', 'creme brulee', true],
    ['accents in the query', 'creme brulee', 'Crème', true],
    ['precomposed against decomposed', 'cafe\u0301', 'café', true],
    ['compatibility forms', 'ｆｕｌｌ ｗｉｄｔｈ ﬁle', 'full width file', true],
    ['German sharp s stays itself', 'Straße', 'strasse', false],
    ['Greek final sigma', 'ΟΔΥΣΣΕΥΣ', 'οδυσσευς', true],
    ['dotted capital I', 'İstanbul', 'istanbul', true],
    ['a query across a line break', 'first line ends\nsecond line', 'ends second', true],
    ['across CR LF and indentation', 'ends\r\n\t  second', 'ends second', true],
    ['spaces in the query are one', 'ends second', 'ends   second', true],
    ['a word that is not there', 'hello world', 'planet', false],
    ['letters need their order', 'hello world', 'dlrow', false],
  ])('%s', (_, value, query, expected) => {
    expect(finds(value, query)).toBe(expected)
    expect(fold(value).includes(fold(query))).toBe(expected)
  })

  it('folds a long text in slices to exactly what folding it whole gives', () => {
    const cases = {
      // A surrogate pair, a combining mark and a run of white space, each across a cut.
      pair: 'a'.repeat(SLICE_LENGTH - 1) + '😀' + 'Z',
      mark: 'e'.repeat(SLICE_LENGTH) + '\u0301X',
      spaces: 'w'.repeat(SLICE_LENGTH - 2) + ' \n\n\t y',
    }
    for (const [name, value] of Object.entries(cases)) {
      const folded: Folded = { chunks: [], done: 0 }
      while (!isFolded(folded, value)) foldNext(folded, value)
      expect(folded.chunks.length, name).toBeGreaterThan(1)
      expect(folded.chunks.join(''), name).toBe(fold(value))
    }
  })

  it('finds a query that straddles two slices, and only there', () => {
    const value = 'x'.repeat(SLICE_LENGTH - 3) + 'NEEDLE' + 'x'.repeat(10)
    expect(finds(value, 'needle')).toBe(true)
    expect(finds(value, 'needles')).toBe(false)
    expect(finds(value, 'x')).toBe(true)
  })
})

describe('filter', () => {
  it('finds short texts at once and a long one in later tasks, newest first; images never', async () => {
    vi.useFakeTimers()
    try {
      const long = 'y'.repeat(SLICE_LENGTH * 20) + ' the Needle'
      const items = [text('a needle'), image('data:image/png;base64,needle'), text(long), text('hay')]
      const changes: number[][] = []
      const filter = new Filter(() => items, () => changes.push([...filter.matches()]))
      filter.set('NEEDLE')
      expect([...filter.matches()]).toEqual([0])
      expect(filter.complete).toBe(false)
      await vi.runAllTimersAsync()
      expect(filter.complete).toBe(true)
      expect(changes[changes.length - 1].sort()).toEqual([0, 2])
      // Folded once: a second query only searches.
      expect(isFolded(foldedOf(items[2]), long)).toBe(true)
      filter.set('hay')
      expect([...filter.matches()]).toEqual([3])
      await vi.runAllTimersAsync()
      expect([...filter.matches()]).toEqual([3])
      // A new query drops the search of the one before.
      filter.set('needle')
      filter.set('zzz')
      await vi.runAllTimersAsync()
      expect([...filter.matches()]).toEqual([])
      items.push(text('zzz'))
      filter.added(4)
      expect([...filter.matches()]).toEqual([4])
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('folded copies', () => {
  it('keeps none far longer than its text once the search is over, and finds the text again', async () => {
    vi.useFakeTimers()
    try {
      // One U+FDFA folds to 18 units.
      const items = [text('\ufdfa'.repeat(1000) + ' needle'), text('\ufdfa'.repeat(SLICE_LENGTH + 10) + ' needle')]
      const filter = new Filter(() => items, () => {})
      for (const query of ['needle', 'NEEDLE']) {
        filter.set(query)
        await vi.runAllTimersAsync()
        expect([...filter.matches()].sort(), query).toEqual([0, 1])
        for (const entry of items) {
          expect(foldedOf(entry).chunks.join('').length).toBeLessThanOrEqual(entry.kind === 'text' ? entry.text.length : 0)
        }
      }
    } finally {
      vi.useRealTimers()
    }
  }, 60000)
})

describe('selection', () => {
  // Entries 0..5; 1 and 4 hidden by a filter, so the list shows 5, 3, 2, 0 from the top.
  const shown = [5, 3, 2, 0]
  it.each([
    [null, 'down', 5],
    [null, 'up', 5],
    [null, 'last', 0],
    [5, 'up', 5],
    [5, 'down', 3],
    [3, 'down', 2],
    [2, 'down', 0],
    [0, 'down', 0],
    [0, 'up', 2],
    [2, 'first', 5],
    [5, 'last', 0],
    [4, 'down', 5],
  ] as [number | null, Move, number][])('from %s, %s selects %s', (from, move, to) => {
    expect(moveTo(shown, from, move)).toBe(to)
  })

  it('moves a page by the window height, and at least one entry', () => {
    // Entry i has its top at 100 * i pixels on screen, the list shows 0..9 from the top.
    const order = [...Array(10).keys()]
    const top = (i: number) => i * 100
    expect(moveTo(order, 0, 'pageDown', top, 350)).toBe(3)
    expect(moveTo(order, 8, 'pageDown', top, 350)).toBe(9)
    expect(moveTo(order, 9, 'pageDown', top, 350)).toBe(9)
    expect(moveTo(order, 9, 'pageUp', top, 350)).toBe(6)
    expect(moveTo(order, 5, 'pageDown', top, 50)).toBe(6)
    expect(moveTo([], null, 'down')).toBeNull()
  })
})

describe('keys', () => {
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({ key: k, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...mods })
  it.each([
    ['ArrowDown', {}, 'list', false, { kind: 'move', move: 'down' }],
    ['PageUp', {}, 'list', false, { kind: 'move', move: 'pageUp' }],
    ['End', {}, 'list', false, { kind: 'move', move: 'last' }],
    ['End', {}, 'field', true, null],
    ['ArrowDown', {}, 'field', true, { kind: 'move', move: 'down' }],
    ['ArrowDown', { shiftKey: true }, 'list', false, null],
    ['End', { shiftKey: true }, 'list', false, null],
    ['c', { ctrlKey: true }, 'list', false, null],
    ['Enter', {}, 'list', false, { kind: 'copy', paste: false }],
    ['Enter', { shiftKey: true }, 'field', true, { kind: 'copy', paste: true }],
    ['Enter', {}, 'control', false, null],
    ['Escape', {}, 'control', true, { kind: 'escape' }],
    ['a', {}, 'list', false, { kind: 'type', text: 'a' }],
    ['É', { shiftKey: true }, 'control', false, { kind: 'type', text: 'É' }],
    ['😀', {}, 'list', false, { kind: 'type', text: '😀' }],
    ['a', {}, 'field', true, null],
    ['a', { ctrlKey: true }, 'list', false, null],
    [' ', {}, 'list', false, null],
    [' ', {}, 'list', true, { kind: 'type', text: ' ' }],
    [' ', {}, 'control', true, null],
    ['Backspace', {}, 'list', true, { kind: 'erase' }],
    ['Backspace', {}, 'list', false, null],
    ['Tab', {}, 'list', false, null],
    ['Dead', {}, 'list', false, null],
  ] as [string, Partial<KeyboardEvent>, Place, boolean, unknown][])('%s %o in %s, filtering %s', (k, mods, place, filtering, action) => {
    expect(keyAction(key(k, mods), place, filtering)).toEqual(action)
  })
})

describe('names', () => {
  // A 3 x 2 PNG: its signature and the IHDR chunk are all that is read.
  const png = (w: number, h: number) => {
    const bytes = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]
    for (const v of [w, h]) bytes.push((v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255)
    bytes.push(8, 6, 0, 0, 0)
    return 'data:image/png;base64,' + btoa(String.fromCharCode(...bytes)).replace(/=+$/, '')
  }
  it.each([
    [text('first line\nsecond line'), 'first line second line'],
    [text('  \n\r\n  indented line  \nmore'), 'indented line more'],
    [text('one two three four five six seven eight nine ten'), 'one two three four five six seven eight'],
    [text('x'.repeat(5000)), 'x'.repeat(80)],
    [text(' \n\t'), 'empty text'],
    [image(png(3, 2)), 'image, 3 by 2 pixels'],
    [image(png(3840, 2160)), 'image, 3840 by 2160 pixels'],
    [image('data:image/png;base64,!!!!'), 'image'],
    [image('data:image/png;base64,iVBORw0KGgo'), 'image'],
  ] as [Entry, string][])('%#: %s', (entry, name) => {
    expect(entryName(entry)).toBe(name)
  })

  it('draws anything that is not the number 1 as an image, and keeps no picture in the entry', () => {
    for (const type of [2, 0, 3, '1', null]) {
      const { entry, picture } = entryOf(7, { type, value: png(3, 2), date: new Date(0) } as unknown as HistoryItem)
      expect(entry.kind).toBe('image')
      expect(picture).toBe(png(3, 2))
      expect(Object.isFrozen(entry)).toBe(true)
      expect(JSON.stringify(entry)).not.toContain('data:')
    }
  })

  it('gives no size for a value that is not a PNG data URL', () => {
    expect(pngSize('not a data URL')).toBeNull()
  })
})
