import { beforeEach, describe, expect, it, vi } from 'vitest'
import { HELD_PAYLOAD_LENGTH, LONG_ARGUMENT, emit, invoke, listen, unlisten, unloadedText } from '../../src/bridge'

// Captures what the page posts; the tests answer by hand through __gleamboardReceive.
let sent: { id: number; cmd: string; args: Record<string, unknown> }[]

beforeEach(() => {
  sent = []
  window.webkit = { messageHandlers: { gleamboard: { postMessage: (text: string) => sent.push(JSON.parse(text)) } } }
})

const receive = (message: unknown) => window.__gleamboardReceive!(message)
const last = () => sent[sent.length - 1]

describe('invoke', () => {
  it('posts a JSON string with a counting id, the command and its arguments', () => {
    const posted: unknown[] = []
    window.webkit!.messageHandlers!.gleamboard!.postMessage = (text) => posted.push(text)
    invoke('greet', { name: 'x' }).catch(() => {})
    invoke('plugin:clipboard|read_text').catch(() => {})
    expect(posted.every((p) => typeof p === 'string')).toBe(true)
    const [a, b] = posted.map((p) => JSON.parse(p as string))
    expect(a).toMatchObject({ cmd: 'greet', args: { name: 'x' } })
    expect(b).toMatchObject({ cmd: 'plugin:clipboard|read_text', args: {} })
    expect(b.id).toBe(a.id + 1)
  })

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

  it('routes each reply to its own call, whatever the order', async () => {
    const first = invoke('a')
    const second = invoke('b')
    const [a, b] = sent
    receive({ reply: b.id, ok: true, value: { n: 2 } })
    receive(JSON.stringify({ reply: a.id, ok: true, value: 'one' }))
    await expect(first).resolves.toBe('one')
    await expect(second).resolves.toEqual({ n: 2 })
  })

  it.each([
    ['command nope not found', 'command nope not found'],
    ['', ''],
    [{ message: 'x' }, '{"message":"x"}'],
  ])('rejects with the plain string for %j', async (value, text) => {
    const call = invoke('nope')
    receive({ reply: last().id, ok: false, value })
    await expect(call).rejects.toBe(text)
  })

  it('ignores unknown, repeated and malformed replies', async () => {
    const call = invoke('a')
    const { id } = last()
    for (const junk of ['not json', '42', 'null', { reply: 'x' }, { reply: id + 1000, ok: true, value: 1 }]) receive(junk)
    receive({ reply: id, ok: true, value: 'first' })
    receive({ reply: id, ok: false, value: 'second' })
    await expect(call).resolves.toBe('first')
  })

  it('rejects every pending call when the page goes away, and only those', async () => {
    const answered = invoke('a')
    receive({ reply: last().id, ok: true, value: 1 })
    const first = invoke('b')
    const second = invoke('c')
    window.dispatchEvent(new Event('pagehide'))
    await expect(answered).resolves.toBe(1)
    await expect(first).rejects.toBe(unloadedText)
    await expect(second).rejects.toBe(unloadedText)
    // A late answer finds nothing to settle; new calls work as before.
    receive({ reply: sent[1].id, ok: true, value: 'late' })
    const after = invoke('d')
    receive({ reply: last().id, ok: true, value: 'd' })
    await expect(after).resolves.toBe('d')
  })

  it('rejects with a string when there is no native handler', async () => {
    window.webkit = undefined
    await expect(invoke('a')).rejects.toEqual(expect.any(String))
  })
})

describe('events', () => {
  it('listen resolves only after the shell confirmed, then dispatches deliveries', async () => {
    const handler = vi.fn()
    let settled = false
    const pending = listen('text_changed', handler).then((fn) => {
      settled = true
      return fn
    })
    const request = last()
    expect(request.cmd).toBe('__shell')
    expect(request.args).toEqual({ group: 'Event', operation: 'listen', event: 'text_changed', handler: expect.any(Number) })
    await Promise.resolve()
    expect(settled).toBe(false)
    receive({ reply: request.id, ok: true, value: 7 })
    const stop = await pending

    const data = { event: 'text_changed', windowLabel: 'main', payload: { value: 'hi' }, id: 7 }
    receive({ event: request.args.handler, data })
    receive({ event: (request.args.handler as number) + 999, data })
    expect(handler).toHaveBeenCalledExactlyOnceWith(data)

    stop()
    expect(last().args).toEqual({ group: 'Event', operation: 'unlisten', event: 'text_changed', eventId: 7 })
    receive({ event: request.args.handler, data })
    expect(handler).toHaveBeenCalledTimes(1)
  })

  it('a refused listen rejects with its text and leaves no handler behind', async () => {
    const handler = vi.fn()
    const pending = listen('x', handler)
    const request = last()
    receive({ reply: request.id, ok: false, value: 'event.listen not allowed' })
    await expect(pending).rejects.toBe('event.listen not allowed')
    receive({ event: request.args.handler, data: { event: 'x', windowLabel: null, payload: 1, id: 1 } })
    expect(handler).not.toHaveBeenCalled()
  })

  it('the returned unlisten does not wait for, or surface, the answer', async () => {
    const pending = listen('x', () => {})
    receive({ reply: last().id, ok: true, value: 3 })
    const stop = await pending
    stop()
    receive({ reply: last().id, ok: false, value: 'gone' })
    await Promise.resolve()
  })

  it.each([
    ['emit with payload', () => emit('text_changed', { value: 'a' }), { operation: 'emit', event: 'text_changed', payload: { value: 'a' }, echo: expect.any(Number) }],
    ['emit without payload', () => emit('ping'), { operation: 'emit', event: 'ping' }],
    ['unlisten', () => unlisten('x', 5), { operation: 'unlisten', event: 'x', eventId: 5 }],
  ])('%s goes through __shell in the Event group', async (_name, call, args) => {
    const result = call()
    expect(last()).toMatchObject({ cmd: '__shell', args: { group: 'Event', ...args } })
    expect(Object.keys(last().args)).toHaveLength(Object.keys(args).length + 1)
    receive({ reply: last().id, ok: true, value: null })
    await expect(result).resolves.toBeNull()
  })
})

describe('echoes of the page\'s own emits', () => {
  it('hand the page\'s listeners the very payload it emitted, until the emit is answered', async () => {
    const handler = vi.fn()
    const listening = listen('text_changed', handler)
    const handlerId = last().args.handler as number
    receive({ reply: last().id, ok: true, value: 7 })
    await listening

    const payload = { value: 'x'.repeat(1000) }
    const emitted = emit('text_changed', payload)
    const { id, args } = last()
    const echo = args.echo as number
    receive({ event: handlerId, data: { event: 'text_changed', windowLabel: 'main', id: 7 }, echo })
    expect(handler).toHaveBeenCalledTimes(1)
    expect(handler.mock.calls[0][0].payload).toBe(payload)

    // Another window's emit still carries its payload.
    receive({ event: handlerId, data: { event: 'text_changed', windowLabel: 'other', payload: { value: 'b' }, id: 7 } })
    expect(handler.mock.calls[1][0].payload).toEqual({ value: 'b' })

    receive({ reply: id, ok: true, value: null })
    await emitted
    // Answered: a late or foreign echo finds nothing and delivers nothing.
    receive({ event: handlerId, data: { event: 'text_changed', windowLabel: 'main', id: 7 }, echo })
    receive({ event: handlerId, data: { event: 'text_changed', windowLabel: 'main', id: 7 }, echo: 'x' })
    expect(handler).toHaveBeenCalledTimes(2)
  })

  it('are dropped when the emit is refused too', async () => {
    const emitted = emit('e', 1)
    const { id, args } = last()
    receive({ reply: id, ok: false, value: 'no' })
    await expect(emitted).rejects.toBe('no')
    const handler = vi.fn()
    const listening = listen('e', handler)
    const handlerId = last().args.handler as number
    receive({ reply: last().id, ok: true, value: 1 })
    await listening
    receive({ event: handlerId, data: { event: 'e', windowLabel: 'main', id: 1 }, echo: args.echo })
    expect(handler).not.toHaveBeenCalled()
  })
})

describe('long text answers fetched from their one-time address', () => {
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
    const call = invoke<string>('plugin:clipboard|read_text')
    receive({ reply: last().id, ok: true, body: '/.bridge/abc', size: all.length, generation: 3 })
    const value = await call
    expect(asked).toEqual(['/.bridge/abc?from=0', '/.bridge/abc?from=5', '/.bridge/abc?from=9', '/.bridge/abc?from=700001'])
    expect(value.length).toBe(text.length)
    expect(value === text).toBe(true)
    // Kept like any clipboard answer of its owner generation.
    const sentBefore = sent.length
    await expect(invoke('plugin:clipboard|read_text')).resolves.toBe(value)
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

describe('long emit payloads', () => {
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
