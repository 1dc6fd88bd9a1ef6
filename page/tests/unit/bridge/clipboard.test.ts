import { beforeEach, describe, expect, it, vi } from 'vitest'
import { capturePosts, last, receive, sent } from './by-hand'

// Clipboard reads answered in the page while the clipboard keeps its owner. Each test loads the
// clipboard part afresh, as a page load does, and answers the posted calls by hand.
let clipboard: typeof import('../../../src/bridge/clipboard')
let invoke: typeof import('../../../src/bridge/transport').invoke

const TEXT = 'plugin:clipboard|read_text'
const IMAGE = 'plugin:clipboard|read_image'
type Read = typeof TEXT | typeof IMAGE
const NO_CONTENT = 'The clipboard contents were not available in the requested format or the clipboard is empty.'

async function loadPage(): Promise<void> {
  vi.resetModules()
  clipboard = await import('../../../src/bridge/clipboard')
  invoke = (await import('../../../src/bridge/transport')).invoke
}

beforeEach(async () => {
  capturePosts()
  await loadPage()
})

const push = (cmd: string, generation: number, ok: boolean, value: unknown, extra: Record<string, unknown> = {}) =>
  receive({ push: cmd, generation, ok, value, ...extra })
const answer = (call: { id: number }, ok: boolean, value: unknown, generation?: number) =>
  receive({ reply: call.id, ok, value, ...(generation === undefined ? {} : { generation }) })
const readsOf = (cmd: string) => sent.filter((call) => call.cmd === cmd)
const reply = (ok: boolean, value: unknown, generation?: number) =>
  receive({ reply: last().id, ok, value, ...(generation === undefined ? {} : { generation }) })

// Sends one read. When the page answered it itself, nothing was posted and the outcome is
// there; otherwise the call waits for a reply the test gives.
async function read(cmd: Read): Promise<{ crossed: boolean; outcome?: { ok: boolean; value: unknown } }> {
  const before = sent.length
  const result = clipboard.readClipboard(cmd)
  if (sent.length > before) return { crossed: true }
  const { ok, value } = await result
  return { crossed: false, outcome: { ok, value } }
}

// A read that crosses and is answered by the native side.
async function readAnswered(cmd: Read, ok: boolean, value: unknown, generation?: number) {
  const result = clipboard.readClipboard(cmd)
  expect(last().cmd).toBe(cmd)
  reply(ok, value, generation)
  return result
}

describe('clipboard: kept answers', () => {
  it('repeat the very same string without crossing while no new owner is reported', async () => {
    const big = 'x'.repeat(100000) + 'tail'
    const first = await readAnswered(IMAGE, true, big, 3)
    const again = await read(IMAGE)
    expect(again.crossed).toBe(false)
    expect(again.outcome).toEqual({ ok: true, value: big })
    expect(Object.is(again.outcome!.value, first.value)).toBe(true)
  })

  it('keep a rejection the same way, with the same text', async () => {
    await readAnswered(TEXT, false, NO_CONTENT, 0)
    for (let i = 0; i < 3; i++) expect(await read(TEXT)).toEqual({ crossed: false, outcome: { ok: false, value: NO_CONTENT } })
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
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { ok: true, value: 'B' } })
    push(TEXT, 1, true, 'late')
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { ok: true, value: 'B' } })
    // Per command: the image answer of the earlier owner holds until its own push arrives.
    await readAnswered(IMAGE, true, 'I', 1)
    push(TEXT, 3, true, 'C')
    expect(await read(IMAGE)).toEqual({ crossed: false, outcome: { ok: true, value: 'I' } })
    expect(sent.length).toBe(2)
  })

  it('are dropped by a push that says to ask again, and the next read crosses', async () => {
    push(TEXT, 4, true, 'A')
    push(TEXT, 5, false, 'the owner did not answer', { retry: true })
    expect((await read(TEXT)).crossed).toBe(true)
    // The answer to that read, of the same owner, holds.
    reply(true, 'B', 5)
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { ok: true, value: 'B' } })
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
    await vi.waitFor(async () => expect(await read(TEXT)).toEqual({ crossed: false, outcome: { ok: true, value: 'long text' } }))
    expect(fetches).toEqual(['/.bridge/abc?from=0'])

    receive({ push: TEXT, generation: 3, ok: true, body: '/.bridge/def', size: 9 })
    push(TEXT, 4, true, 'short and newer')
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { ok: true, value: 'short and newer' } })
  })

  it('are not kept when read before a later pushed owner', async () => {
    const result = clipboard.readClipboard(TEXT)
    const call = last()
    push(TEXT, 5, true, 'new')
    answer(call, true, 'read at the old owner', 4)
    await expect(result).resolves.toMatchObject({ ok: true, value: 'read at the old owner', kept: false })
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { ok: true, value: 'new' } })
  })

  it.each([
    ['writeText', TEXT, 'B'],
    ['writeImage', IMAGE, 'iVBOR'],
  ] as const)('after a write of the page (%s), answer what it wrote until a later owner', async (write, cmd, written) => {
    await readAnswered(TEXT, true, 'A', 1)
    await readAnswered(IMAGE, true, 'I', 1)
    const pendingRead = clipboard.readClipboard(cmd)
    const readId = last().id
    const writing = clipboard[write](written)
    // The read sent before the write may have seen the old content: its answer is not kept.
    receive({ reply: readId, ok: true, value: 'old', generation: 1 })
    await pendingRead
    reply(true, null)
    await writing
    const before = sent.length
    expect(await read(cmd)).toEqual({ crossed: false, outcome: { ok: true, value: written } })
    // The native side confirms the owner our write made without sending the value back.
    const serial = (await clipboard.readClipboard(cmd)).serial
    receive({ push: cmd, generation: 2, ok: true, own: true })
    expect((await clipboard.readClipboard(cmd)).serial).toBe(serial)
    push(cmd === TEXT ? IMAGE : TEXT, 2, false, NO_CONTENT)
    expect(sent.length).toBe(before)
    push(cmd, 3, true, 'theirs')
    expect(await read(cmd)).toEqual({ crossed: false, outcome: { ok: true, value: 'theirs' } })
  })

  it('keep what they held when a write fails', async () => {
    await readAnswered(TEXT, true, 'A', 1)
    void clipboard.writeText('B').catch(() => {})
    reply(false, 'refused')
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { ok: true, value: 'A' } })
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

  it('are never made of a tagged reply to another command', async () => {
    const first = invoke('greet', { name: 'x' })
    reply(true, 'hello', 1)
    await first
    const before = sent.length
    invoke('greet', { name: 'x' }).catch(() => {})
    expect(sent.length).toBe(before + 1)
  })
})

describe('clipboard: answer numbers', () => {
  it('stay with a repeated or joined answer, and are new for every answer that arrives', async () => {
    const first = clipboard.readClipboard(TEXT)
    const joined = clipboard.readClipboard(TEXT)
    reply(true, 'same', 1)
    const a = await first
    expect(await joined).toEqual(a)
    expect(await clipboard.readClipboard(TEXT)).toEqual(a)
    push(TEXT, 2, true, 'same')
    const b = await clipboard.readClipboard(TEXT)
    expect(b.value).toBe('same')
    expect(b.serial).not.toBe(a.serial)
  })

  it('let a watcher skip looking at a repeated answer while it still compares every new one', async () => {
    vi.useFakeTimers()
    const { startTextWatcher } = await import('../../../src/watcher')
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
