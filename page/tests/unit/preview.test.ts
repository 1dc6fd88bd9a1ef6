import { describe, expect, it } from 'vitest'
import type { Span } from '../../src/preview'
import { KEPT_LENGTH, LINE_SEARCH, PREVIEW_LENGTH, WHOLE_LIMIT, WINDOW_LENGTH, earlier, firstWindow, lastWindow, later, preview, within } from '../../src/preview'

const PAIR = '😀'
const isHigh = (unit: number): boolean => unit >= 0xd800 && unit <= 0xdbff
// Whether a cut at `at` leaves both halves of every surrogate pair together.
const whole = (text: string, at: number): boolean => at <= 0 || at >= text.length || !isHigh(text.charCodeAt(at - 1))

// Texts of a few windows' length, each a different shape.
const lines = Array.from({ length: 9000 }, (_, i) => `line ${i} ` + 'w'.repeat(i % 60)).join('\n')
const oneLine = 'a'.repeat(5 * WINDOW_LENGTH + 7)
const pairs = 'b' + PAIR.repeat(3 * WINDOW_LENGTH)
const pairsInLines = Array.from({ length: 3000 }, (_, i) => PAIR.repeat(i % 97)).join('\n')
const texts = { lines, oneLine, pairs, pairsInLines }

function check(text: string, span: Span): void {
  expect(span.start).toBeGreaterThanOrEqual(0)
  expect(span.end).toBeLessThanOrEqual(text.length)
  expect(span.end - span.start).toBeLessThanOrEqual(WINDOW_LENGTH)
  expect(span.end - span.start).toBeGreaterThan(KEPT_LENGTH)
  expect(whole(text, span.start) && whole(text, span.end)).toBe(true)
}

describe.each(Object.entries(texts))('windows over %s', (_, text) => {
  it('start and end with the text, bounded, never splitting a surrogate pair', () => {
    const first = firstWindow(text)
    const last = lastWindow(text)
    check(text, first)
    check(text, last)
    expect(first.start).toBe(0)
    expect(last.end).toBe(text.length)
  })

  it('reach the end by sliding on and the beginning by sliding back, keeping part of the view', () => {
    const seen: Span[] = [firstWindow(text)]
    for (let span = seen[0]; span.end < text.length; ) {
      const next = later(text, span)
      check(text, next)
      // Moves on, and keeps what was at the window's end.
      expect(next.start).toBeGreaterThan(span.start)
      expect(next.end).toBeGreaterThan(span.end)
      expect(span.end - next.start).toBeGreaterThanOrEqual(KEPT_LENGTH - LINE_SEARCH)
      seen.push((span = next))
      expect(seen.length).toBeLessThan(text.length / (WINDOW_LENGTH - KEPT_LENGTH) + 3)
    }
    const end = seen[seen.length - 1]
    expect(later(text, end)).toBe(end)
    for (let span = end; span.start > 0; ) {
      const next = earlier(text, span)
      check(text, next)
      expect(next.start).toBeLessThan(span.start)
      expect(next.end).toBeLessThan(span.end)
      expect(next.end - span.start).toBeGreaterThanOrEqual(KEPT_LENGTH - 1)
      span = next
      seen.push(span)
    }
    expect(seen[seen.length - 1].start).toBe(0)
    expect(earlier(text, seen[seen.length - 1])).toBe(seen[seen.length - 1])
    // Together the windows covered every unit of the text.
    const covered = [...seen].sort((a, b) => a.start - b.start)
    covered.reduce((reach, span) => (expect(span.start).toBeLessThanOrEqual(reach), Math.max(reach, span.end)), 0)
  })
})

describe('window starts', () => {
  it('begin a line when one begins within reach, so kept lines wrap as before', () => {
    for (const span of [later(lines, firstWindow(lines)), lastWindow(lines), earlier(lines, lastWindow(lines))]) {
      expect(lines[span.start - 1]).toBe('\n')
      expect(lines.slice(span.start)).toMatch(/^line \d+ /)
    }
  })

  it.each([
    ['a pair across the first window end', 'x'.repeat(WINDOW_LENGTH - 1) + PAIR + 'x'.repeat(WINDOW_LENGTH), WINDOW_LENGTH - 1],
    ['a pair just inside the first window', 'x'.repeat(WINDOW_LENGTH - 2) + PAIR + 'x'.repeat(WINDOW_LENGTH), WINDOW_LENGTH],
  ])('end before %s', (_, text, end) => {
    expect(firstWindow(text)).toEqual({ start: 0, end })
  })

  it.each([
    ['a pair across the last window start', 'x'.repeat(WINDOW_LENGTH) + PAIR + 'x'.repeat(WINDOW_LENGTH - 1), WINDOW_LENGTH + 2],
    ['a pair just after it', 'x'.repeat(WINDOW_LENGTH) + PAIR + 'x'.repeat(WINDOW_LENGTH - 2), WINDOW_LENGTH],
    ['a line starting near it', 'x'.repeat(WINDOW_LENGTH) + '\n' + 'x'.repeat(WINDOW_LENGTH), WINDOW_LENGTH + 1],
    ['a line starting out of reach', 'x'.repeat(100) + '\n' + 'x'.repeat(WINDOW_LENGTH + LINE_SEARCH), 101 + LINE_SEARCH],
  ])('start after %s', (_, text, start) => {
    expect(lastWindow(text)).toEqual({ start, end: text.length })
  })
})

describe('within', () => {
  const span = { start: 100, end: 200 }
  it.each([
    [{ start: 120, end: 130 }, { start: 20, end: 30 }],
    [{ start: 0, end: 1000 }, { start: 0, end: 100 }],
    [{ start: 50, end: 150 }, { start: 0, end: 50 }],
    [{ start: 150, end: 250 }, { start: 50, end: 100 }],
    [{ start: 0, end: 50 }, { start: 0, end: 0 }],
    [{ start: 300, end: 400 }, { start: 100, end: 100 }],
    [{ start: 100, end: 200 }, { start: 0, end: 100 }],
  ])('shows text offsets %j at window offsets %j', (part, expected) => {
    expect(within(span, part)).toEqual(expected)
  })
})

describe('preview', () => {
  it('is the whole of a text up to the limit, the beginning of a longer one', () => {
    const short = 'y'.repeat(WHOLE_LIMIT)
    expect(preview(short)).toBe(short)
    expect(preview(short + 'y')).toBe('y'.repeat(PREVIEW_LENGTH))
  })

  it('never cuts the beginning inside a surrogate pair', () => {
    const value = 'a'.repeat(PREVIEW_LENGTH - 1) + PAIR + 'b'.repeat(WHOLE_LIMIT)
    expect(preview(value)).toBe('a'.repeat(PREVIEW_LENGTH - 1))
    expect(preview(value.slice(1))).toBe(value.slice(1, PREVIEW_LENGTH + 1))
  })
})
