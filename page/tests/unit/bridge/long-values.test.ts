import { beforeEach, describe, expect, it, vi } from 'vitest'
import { HELD_PAYLOAD_LENGTH, LONG_ARGUMENT } from '../../../src/bridge/long-values'
import { invoke, unloadedText } from '../../../src/bridge/transport'
import { emit, listen } from '../../../src/bridge/events'
import { READ_TEXT, readClipboard } from '../../../src/bridge/clipboard'
import { capturePosts, last, receive, sent } from './by-hand'

beforeEach(capturePosts)

describe('long values: string arguments', () => {
  it('sends long string arguments beside the JSON text, and keeps one with an unpaired surrogate in it', () => {
    const posted: unknown[] = []
    window.webkit!.messageHandlers!.gleamboard!.postMessage = (message) => posted.push(message)
    const long = 'é😀'.repeat(LONG_ARGUMENT / 3 + 1)
    const lone = 'x'.repeat(LONG_ARGUMENT) + '\ud800'
    invoke('plugin:clipboard|write_text', { text: long, other: 1 }).catch(() => {})
    invoke('plugin:clipboard|write_text', { text: lone }).catch(() => {})
    invoke('plugin:clipboard|write_text', { text: long.slice(0, LONG_ARGUMENT - 1) }).catch(() => {})
    const [a, b, c] = posted as [{ call: string; strings: Record<string, string> }, string, string]
    expect(Object.keys(a)).toEqual(['call', 'strings'])
    expect(a.strings).toEqual({ text: long })
    expect(a.strings.text === long).toBe(true)
    expect(JSON.parse(a.call)).toEqual({ id: expect.any(Number), cmd: 'plugin:clipboard|write_text', args: { other: 1 } })
    expect(JSON.parse(b).args.text).toBe(lone)
    expect(JSON.parse(c).args.text).toHaveLength(LONG_ARGUMENT - 1)
  })
})

describe('long values: text answers fetched from their one-time address', () => {
  // A stand-in for the shell's body pieces: `pieces` are handed out in order, each for the
  // offset it starts at.
  function serve(pieces: Uint8Array[], status = 200) {
    const asked: string[] = []
    const starts = new Map<number, Uint8Array>()
    let at = 0
    for (const piece of pieces) {
      starts.set(at, piece)
      at += piece.length
    }
    const fetch = vi.fn(async (address: string) => {
      asked.push(address)
      const piece = starts.get(Number(new URL(address, 'gleam://localhost').searchParams.get('from')))
      return { ok: status === 200 && piece !== undefined, status: piece ? status : 404, arrayBuffer: async () => piece!.slice().buffer }
    })
    vi.stubGlobal('fetch', fetch)
    return asked
  }
  const bytes = (text: string) => new TextEncoder().encode(text)

  it('resolves with the text exactly, a leading byte order mark and characters split between pieces included', async () => {
    const text = '\uFEFFheader ' + 'é€😀'.repeat(200_000) + ' end'
    const all = bytes(text)
    // Pieces cut inside multi-byte characters, one of them larger than a decoding slice.
    const asked = serve([all.subarray(0, 5), all.subarray(5, 9), all.subarray(9, 700_001), all.subarray(700_001)])
    const call = readClipboard<string>(READ_TEXT)
    receive({ reply: last().id, ok: true, body: '/.bridge/abc', size: all.length, generation: 3 })
    const answer = await call
    expect(asked).toEqual(['/.bridge/abc?from=0', '/.bridge/abc?from=5', '/.bridge/abc?from=9', '/.bridge/abc?from=700001'])
    expect(answer.ok).toBe(true)
    expect(answer.value.length).toBe(text.length)
    expect(answer.value === text).toBe(true)
    // Kept like any clipboard answer of its owner generation.
    const sentBefore = sent.length
    const again = await readClipboard<string>(READ_TEXT)
    expect(again).toMatchObject({ ok: true, kept: true, serial: answer.serial })
    expect(again.value === answer.value).toBe(true)
    expect(sent.length).toBe(sentBefore)
    vi.unstubAllGlobals()
    // Nothing kept for the tests after this one.
    receive({ push: 'plugin:clipboard|read_text', generation: 4, ok: false, value: 'gone', retry: true })
  })

  it.each([
    ['a refused fetch', 10, () => vi.stubGlobal('fetch', async () => { throw new TypeError('Load failed') })],
    ['an error status', 10, () => serve([bytes('0123456789')], 404)],
    ['a body cut short', 12, () => serve([bytes('0123456789')])],
    ['a piece longer than the rest', 5, () => serve([bytes('0123456789')])],
    ['bytes that are no UTF-8', 3, () => serve([new Uint8Array([0x61, 0xff, 0x62])])],
    ['no length', undefined, () => serve([bytes('0123456789')])],
  ])('rejects once with a clear text after %s', async (_name, size, setUp) => {
    setUp()
    const call = invoke('greet')
    receive({ reply: last().id, ok: true, body: '/.bridge/gone', size })
    await expect(call).rejects.toMatch(/^the answer could not be read: /)
    vi.unstubAllGlobals()
  })

  it('is rejected as unloaded when the page goes away while the text is coming', async () => {
    let release!: () => void
    const gate = new Promise<void>((r) => { release = r })
    vi.stubGlobal('fetch', async () => {
      await gate
      return { ok: true, status: 200, arrayBuffer: async () => new ArrayBuffer(1) }
    })
    const call = invoke('greet')
    receive({ reply: last().id, ok: true, body: '/.bridge/slow', size: 1 })
    window.dispatchEvent(new Event('pagehide'))
    await expect(call).rejects.toBe(unloadedText)
    release()
    await new Promise((r) => setTimeout(r, 0))
    vi.unstubAllGlobals()
  })
})

describe('long values: emit payloads', () => {
  const long = { value: 'x'.repeat(HELD_PAYLOAD_LENGTH) }

  it('are held back, and the own listeners still get the very payload', async () => {
    const handler = vi.fn()
    const listening = listen('text_changed', handler)
    const handlerId = last().args.handler as number
    receive({ reply: last().id, ok: true, value: 7 })
    await listening

    const emitted = emit('text_changed', long)
    const { id, args } = last()
    expect(args).toEqual({ group: 'Event', operation: 'emit', event: 'text_changed', echo: expect.any(Number), held: true })
    receive({ event: handlerId, data: { event: 'text_changed', windowLabel: 'main', id: 7 }, echo: args.echo })
    expect(handler.mock.calls[0][0].payload).toBe(long)
    receive({ reply: id, ok: true, value: null })
    await expect(emitted).resolves.toBeNull()
  })

  it('are sent whole when the shell asks for them, and a short one is never held', async () => {
    const emitted = emit('text_changed', long)
    receive({ reply: last().id, ok: true, value: { payloadWanted: true } })
    await Promise.resolve()
    await Promise.resolve()
    expect(last().args).toEqual({ group: 'Event', operation: 'emit', event: 'text_changed', payload: long, echo: expect.any(Number) })
    receive({ reply: last().id, ok: true, value: null })
    await expect(emitted).resolves.toBeNull()

    emit('text_changed', { value: 'x'.repeat(HELD_PAYLOAD_LENGTH - 'value'.length - 1) }).catch(() => {})
    expect(last().args.held).toBeUndefined()
    expect(last().args.payload).toBeDefined()
  })
})
