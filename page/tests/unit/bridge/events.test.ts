import { beforeEach, describe, expect, it, vi } from 'vitest'
import { emit, listen, unlisten } from '../../../src/bridge/events'
import { capturePosts, last, receive, sent } from './by-hand'

beforeEach(capturePosts)

describe('events: listen, unlisten and emit', () => {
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

  it('the returned unlisten sends the unlisten and returns at once; a refusal of it surfaces nowhere', async () => {
    const pending = listen('x', () => {})
    receive({ reply: last().id, ok: true, value: 3 })
    const stop = await pending
    // Node's own report of a promise rejected with no handler.
    const node = (globalThis as unknown as { process: { on: Process; off: Process } }).process
    type Process = (event: 'unhandledRejection', listener: (reason: unknown) => void) => void
    const unhandled = vi.fn()
    node.on('unhandledRejection', unhandled)
    try {
      expect(stop()).toBeUndefined()
      expect(last().args).toEqual({ group: 'Event', operation: 'unlisten', event: 'x', eventId: 3 })
      receive({ reply: last().id, ok: false, value: 'gone' })
      await new Promise((resolve) => setTimeout(resolve, 0))
      expect(unhandled).not.toHaveBeenCalled()
    } finally {
      node.off('unhandledRejection', unhandled)
    }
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

describe('events: echoes of the page\'s own emits', () => {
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
