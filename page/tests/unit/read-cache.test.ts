import { beforeEach, describe, expect, it, vi } from 'vitest'

// Clipboard reads answered in the page while the clipboard keeps its owner. Each test loads the
// bridge afresh, as a page load does, and answers the posted calls by hand.
type Bridge = typeof import('../../src/bridge')
let bridge: Bridge
let sent: { id: number; cmd: string; args: Record<string, unknown> }[]

const TEXT = 'plugin:clipboard|read_text'
const IMAGE = 'plugin:clipboard|read_image'
const NO_CONTENT = 'The clipboard contents were not available in the requested format or the clipboard is empty.'

async function loadPage(): Promise<void> {
  vi.resetModules()
  bridge = await import('../../src/bridge')
}

beforeEach(async () => {
  sent = []
  window.webkit = { messageHandlers: { gleamboard: { postMessage: (text: string) => sent.push(JSON.parse(text)) } } }
  await loadPage()
})

const receive = (message: unknown) => window.__gleamboardReceive!(message)
const last = () => sent[sent.length - 1]
const push = (cmd: string, generation: number, ok: boolean, value: unknown, extra: Record<string, unknown> = {}) =>
  receive({ push: cmd, generation, ok, value, ...extra })
const answer = (call: { id: number }, ok: boolean, value: unknown, generation?: number) =>
  receive({ reply: call.id, ok, value, ...(generation === undefined ? {} : { generation }) })
const readsOf = (cmd: string) => sent.filter((call) => call.cmd === cmd)
const reply = (ok: boolean, value: unknown, generation?: number) =>
  receive({ reply: last().id, ok, value, ...(generation === undefined ? {} : { generation }) })

// Sends one read. When the page answered it itself, nothing was posted and the outcome is
// there; otherwise the call waits for a reply the test gives.
async function read(cmd: string): Promise<{ crossed: boolean; outcome?: PromiseSettledResult<unknown> }> {
  const before = sent.length
  const result = bridge.invoke(cmd)
  if (sent.length > before) {
    result.catch(() => {})
    return { crossed: true }
  }
  return { crossed: false, outcome: (await Promise.allSettled([result]))[0] }
}

// A read that crosses and is answered by the native side.
async function readAnswered(cmd: string, ok: boolean, value: unknown, generation?: number) {
  const result = bridge.invoke(cmd)
  expect(last().cmd).toBe(cmd)
  reply(ok, value, generation)
  return (await Promise.allSettled([result]))[0]
}

describe('kept clipboard answers', () => {
  it('repeat the very same string without crossing while no new owner is reported', async () => {
    const big = 'x'.repeat(100000) + 'tail'
    const first = await readAnswered(IMAGE, true, big, 3)
    const again = await read(IMAGE)
    expect(again.crossed).toBe(false)
    expect(again.outcome).toEqual({ status: 'fulfilled', value: big })
    expect(Object.is((again.outcome as PromiseFulfilledResult<string>).value, (first as PromiseFulfilledResult<string>).value)).toBe(true)
  })

  it('keep a rejection the same way, with the same text', async () => {
    await readAnswered(TEXT, false, NO_CONTENT, 0)
    for (let i = 0; i < 3; i++) expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'rejected', reason: NO_CONTENT } })
  })

  it('are kept per command', async () => {
    await readAnswered(TEXT, true, 'text', 1)
    expect((await read(IMAGE)).crossed).toBe(true)
  })

  it.each([
    ['an untagged answer', true, 'a', undefined],
    ['an untagged rejection (a failure that may pass)', false, 'the owner did not answer', undefined],
    ['a malformed generation', true, 'a', -1],
  ])('never keep %s', async (_name, ok, value, generation) => {
    await readAnswered(TEXT, ok, value, generation)
    expect((await read(TEXT)).crossed).toBe(true)
  })

  it('are replaced by a pushed answer of a later owner, and not by an older one', async () => {
    await readAnswered(TEXT, true, 'A', 1)
    push(TEXT, 2, true, 'B')
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'B' } })
    push(TEXT, 1, true, 'late')
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'B' } })
    // Per command: the image answer of the earlier owner holds until its own push arrives.
    await readAnswered(IMAGE, true, 'I', 1)
    push(TEXT, 3, true, 'C')
    expect(await read(IMAGE)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'I' } })
    expect(sent.length).toBe(2)
  })

  it('are dropped by a push that says to ask again, and the next read crosses', async () => {
    push(TEXT, 4, true, 'A')
    push(TEXT, 5, false, 'the owner did not answer', { retry: true })
    expect((await read(TEXT)).crossed).toBe(true)
    // The answer to that read, of the same owner, holds.
    reply(true, 'B', 5)
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'B' } })
  })

  it('take a long pushed text from its body, unless a newer answer came meanwhile', async () => {
    const fetches: string[] = []
    let release: () => void = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    globalThis.fetch = (async (address: string) => {
      fetches.push(address)
      await held
      return new Response(new TextEncoder().encode('long text'))
    }) as typeof fetch
    receive({ push: TEXT, generation: 2, ok: true, body: '/.bridge/abc', size: 9 })
    release()
    await vi.waitFor(async () => expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'long text' } }))
    expect(fetches).toEqual(['/.bridge/abc?from=0'])

    receive({ push: TEXT, generation: 3, ok: true, body: '/.bridge/def', size: 9 })
    push(TEXT, 4, true, 'short and newer')
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'short and newer' } })
  })

  it('are not kept when read before a later pushed owner', async () => {
    const result = bridge.invoke(TEXT)
    const call = last()
    push(TEXT, 5, true, 'new')
    answer(call, true, 'read at the old owner', 4)
    await expect(result).resolves.toBe('read at the old owner')
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'new' } })
  })

  it.each([
    ['plugin:clipboard|write_text', TEXT, { text: 'B' }, 'B'],
    ['plugin:clipboard|write_image', IMAGE, { base64Image: 'iVBOR' }, 'iVBOR'],
  ])('after a write of the page (%s), answer what it wrote until a later owner', async (write, cmd, args, written) => {
    await readAnswered(TEXT, true, 'A', 1)
    await readAnswered(IMAGE, true, 'I', 1)
    const pendingRead = bridge.invoke(cmd)
    const readId = last().id
    const writing = bridge.invoke(write, args)
    // The read sent before the write may have seen the old content: its answer is not kept.
    receive({ reply: readId, ok: true, value: 'old', generation: 1 })
    await pendingRead
    reply(true, null)
    await writing
    const before = sent.length
    expect(await read(cmd)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: written } })
    // The native side confirms the owner our write made without sending the value back.
    const serial = (await bridge.readClipboard(cmd)).serial
    receive({ push: cmd, generation: 2, ok: true, own: true })
    expect((await bridge.readClipboard(cmd)).serial).toBe(serial)
    push(cmd === TEXT ? IMAGE : TEXT, 2, false, NO_CONTENT)
    expect(sent.length).toBe(before)
    push(cmd, 3, true, 'theirs')
    expect(await read(cmd)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'theirs' } })
  })

  it('keep what they held when a write fails', async () => {
    await readAnswered(TEXT, true, 'A', 1)
    void bridge.invoke('plugin:clipboard|write_text', { text: 'B' }).catch(() => {})
    reply(false, 'refused')
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'A' } })
  })

  it('are asked for when the page no longer holds its own write', async () => {
    receive({ push: TEXT, generation: 2, ok: true, own: true })
    expect((await read(TEXT)).crossed).toBe(true)
    reply(true, 'written before the reload', 2)
    expect((await read(TEXT)).crossed).toBe(false)
  })

  it('start afresh when the page loads again', async () => {
    await readAnswered(TEXT, true, 'A', 7)
    expect((await read(TEXT)).crossed).toBe(false)
    await loadPage()
    expect((await read(TEXT)).crossed).toBe(true)
    reply(true, 'A', 7)
    expect((await read(TEXT)).crossed).toBe(false)
  })

  it('leave other commands alone', async () => {
    const first = bridge.invoke('greet', { name: 'x' })
    reply(true, 'hello', 1)
    await first
    const before = sent.length
    bridge.invoke('greet', { name: 'x' }).catch(() => {})
    expect(sent.length).toBe(before + 1)
  })
})

describe('answer numbers', () => {
  it('stay with a repeated or joined answer, and are new for every answer that arrives', async () => {
    const first = bridge.readClipboard(TEXT)
    const joined = bridge.readClipboard(TEXT)
    reply(true, 'same', 1)
    const a = await first
    expect(await joined).toEqual(a)
    expect(await bridge.readClipboard(TEXT)).toEqual(a)
    push(TEXT, 2, true, 'same')
    const b = await bridge.readClipboard(TEXT)
    expect(b.value).toBe('same')
    expect(b.serial).not.toBe(a.serial)
  })

  it('let a watcher skip looking at a repeated answer while it still compares every new one', async () => {
    vi.useFakeTimers()
    const { startTextWatcher } = await import('../../src/watcher')
    const stop = startTextWatcher(500)
    const done = new Set<number>()
    // Answers every call still open, reads with `text` of owner `generation`, until none is left.
    const settleAll = async (text: string, generation: number) => {
      for (let open = true; open; ) {
        await vi.advanceTimersByTimeAsync(0)
        open = false
        for (const call of sent.filter((c) => !done.has(c.id))) {
          done.add(call.id)
          open = true
          if (call.cmd === TEXT) answer(call, true, text, generation)
          else answer(call, true, null)
        }
      }
    }
    try {
      await vi.advanceTimersByTimeAsync(500)
      await settleAll('A', 1)
      // A new owner with the same text: a new answer, compared, and no change.
      push(TEXT, 2, true, 'A')
      await settleAll('A', 2)
      push(TEXT, 3, true, 'B')
      await settleAll('B', 3)
      await vi.advanceTimersByTimeAsync(5000)
      await settleAll('B', 3)
      const emitted = sent.filter((c) => c.cmd === '__shell' && c.args.operation === 'emit').map((c) => c.args.payload)
      expect(emitted).toEqual([{ value: 'A' }, { value: 'B' }])
      expect(readsOf(TEXT)).toHaveLength(1)
    } finally {
      stop()
      vi.useRealTimers()
    }
  })
})
