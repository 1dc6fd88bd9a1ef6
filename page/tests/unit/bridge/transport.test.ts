import { beforeEach, describe, expect, it } from 'vitest'
import { invoke, unloadedText } from '../../../src/bridge/transport'
import { capturePosts, last, receive, sent } from './by-hand'

beforeEach(capturePosts)

describe('transport: invoke', () => {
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
