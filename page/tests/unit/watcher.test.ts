import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeNative } from '../fake-native.js'
import type { StopFn } from '../../src/watcher'

// Each test is a page load of its own: the bridge and what it keeps start afresh.
let page: typeof import('../../src/watcher')
let writeText: typeof import('../../src/bridge/clipboard').writeText
const startTextWatcher = (interval?: number) => page.startTextWatcher(interval)
const startImageWatcher = (interval?: number) => page.startImageWatcher(interval)

const watchers = [
  { name: 'text', start: startTextWatcher, interval: 500, read: 'plugin:clipboard|read_text', event: 'text_changed', slot: 'text' },
  { name: 'image', start: startImageWatcher, interval: 1000, read: 'plugin:clipboard|read_image', event: 'image_changed', slot: 'image' },
] as const

let native: FakeNative
let stop: StopFn | undefined

beforeEach(async () => {
  vi.resetModules()
  page = await import('../../src/watcher')
  writeText = (await import('../../src/bridge/clipboard')).writeText
  vi.useFakeTimers()
  native = new FakeNative().install()
})

afterEach(() => {
  stop?.()
  stop = undefined
  vi.useRealTimers()
})

// null: the clipboard offers nothing of the watcher's kind, so the read is rejected.
const sequences: { name: string; contents: (string | null)[]; emitted: string[] }[] = [
  { name: 'content present at start is captured once', contents: ['T', 'T', 'T'], emitted: ['T'] },
  { name: 'A, B, A gives three changes', contents: ['A', 'B', 'A'], emitted: ['A', 'B', 'A'] },
  { name: 'empty content at start is not a change', contents: ['', '', 'A'], emitted: ['A'] },
  { name: 'empty content after content is a change', contents: ['A', ''], emitted: ['A', ''] },
  { name: 'failed reads keep the last value', contents: ['A', null, null, 'A', 'B'], emitted: ['A', 'B'] },
  { name: 'nothing ever readable emits nothing', contents: [null, null, null], emitted: [] },
  { name: 'content is compared whole, not trimmed', contents: ['a\n', 'a', 'a '], emitted: ['a\n', 'a', 'a '] },
]

describe.each(watchers)('$name watcher', (w) => {
  it.each(sequences)('$name', async ({ contents, emitted }) => {
    stop = w.start()
    for (const content of contents) {
      native[w.slot] = content
      await vi.advanceTimersByTimeAsync(w.interval)
    }
    expect(native.emitted(w.event)).toEqual(emitted.map((value) => ({ value })))
    expect(native.reads()).toEqual(contents.map(() => w.read))
  })

  it('reads nothing at start and first reads one interval later', async () => {
    native[w.slot] = 'X'
    stop = w.start()
    expect(native.calls).toEqual([])
    await vi.advanceTimersByTimeAsync(w.interval - 1)
    expect(native.calls).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(native.reads()).toEqual([w.read])
  })

  it('emits the same change again after a failed emit', async () => {
    native[w.slot] = 'A'
    native.emitFailures = ['the shell is busy']
    stop = w.start()
    await vi.advanceTimersByTimeAsync(w.interval * 3)
    // First attempt rejected, second taken, third tick sees no change.
    expect(native.emitted(w.event)).toEqual([{ value: 'A' }, { value: 'A' }])
  })

  it('runs at most one more tick after being stopped', async () => {
    native[w.slot] = 'A'
    stop = w.start()
    await vi.advanceTimersByTimeAsync(w.interval)
    expect(native.reads()).toHaveLength(1)
    native[w.slot] = 'B'
    stop()
    await vi.advanceTimersByTimeAsync(w.interval * 10)
    // The timer already set still fires, reads and emits, and schedules nothing more.
    expect(native.reads()).toHaveLength(2)
    expect(native.emitted(w.event)).toEqual([{ value: 'A' }, { value: 'B' }])
  })

  it('never overlaps its own reads while one is unanswered', async () => {
    native[w.slot] = 'A'
    const post = window.webkit!.messageHandlers!.gleamboard!.postMessage
    const parked: string[] = []
    window.webkit!.messageHandlers!.gleamboard!.postMessage = (text: string) => parked.push(text)
    stop = w.start()
    await vi.advanceTimersByTimeAsync(w.interval * 5)
    expect(parked).toHaveLength(1)
    // Once the read is answered, the next tick is one interval after that answer.
    window.webkit!.messageHandlers!.gleamboard!.postMessage = post
    const { id } = JSON.parse(parked[0]) as { id: number }
    window.__gleamboardReceive?.({ reply: id, ok: true, value: 'A' })
    await vi.advanceTimersByTimeAsync(w.interval - 1)
    expect(native.reads()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(native.reads()).toHaveLength(1)
  })
})

it('text and image watchers run independently', async () => {
  native.text = 'T'
  native.image = 'iVBORw0KGgo'
  const stops = [startImageWatcher(), startTextWatcher()]
  await vi.advanceTimersByTimeAsync(1000)
  expect(native.reads()).toEqual(['plugin:clipboard|read_text', 'plugin:clipboard|read_image', 'plugin:clipboard|read_text'])
  expect(native.emitted('text_changed')).toEqual([{ value: 'T' }])
  expect(native.emitted('image_changed')).toEqual([{ value: 'iVBORw0KGgo' }])
  stops.forEach((s) => s())
})

// With answers the shell tags, the watcher sleeps between changes: nothing is armed and nothing
// crosses until the native side pushes a new owner's answer or the page writes.
describe('sleeping between changes', () => {
  beforeEach(() => {
    native.tagged = true
  })

  it('arms no timer while its answer is kept, and a push wakes it to emit once', async () => {
    native.text = 'A'
    stop = startTextWatcher()
    await vi.advanceTimersByTimeAsync(500)
    expect(native.emitted('text_changed')).toEqual([{ value: 'A' }])
    expect(vi.getTimerCount()).toBe(0)
    await vi.advanceTimersByTimeAsync(60000)
    expect(native.reads()).toHaveLength(1)

    native.newOwner('B')
    await vi.advanceTimersByTimeAsync(0)
    native.newOwner('B') // a new owner with the same text is no change
    await vi.advanceTimersByTimeAsync(0)
    expect(native.emitted('text_changed')).toEqual([{ value: 'A' }, { value: 'B' }])
    expect(native.reads()).toHaveLength(1)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('wakes on a write of the page and captures its value when it differs', async () => {
    native.text = 'A'
    stop = startTextWatcher()
    await vi.advanceTimersByTimeAsync(500)
    await writeText('A')
    await vi.advanceTimersByTimeAsync(0)
    await writeText('C')
    await vi.advanceTimersByTimeAsync(0)
    expect(native.emitted('text_changed')).toEqual([{ value: 'A' }, { value: 'C' }])
    expect(native.reads()).toHaveLength(1)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('keeps the cadence while reads fail and are not kept, then sleeps', async () => {
    native.text = 'A'
    native.silentReads = 2
    stop = startTextWatcher()
    await vi.advanceTimersByTimeAsync(500)
    expect(vi.getTimerCount()).toBe(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(native.emitted('text_changed')).toEqual([{ value: 'A' }])
    expect(native.reads()).toHaveLength(3)
    expect(vi.getTimerCount()).toBe(0)
    // A pushed failure that may pass sends it back to asking.
    native.text = 'D'
    window.__gleamboardReceive?.({ push: 'plugin:clipboard|read_text', generation: ++native.generation, ok: false, value: 'silent', retry: true })
    for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0)
    expect(native.reads()).toHaveLength(4)
    expect(native.emitted('text_changed')).toEqual([{ value: 'A' }, { value: 'D' }])
  })
})
