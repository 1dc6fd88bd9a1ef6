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
const notice = (generation: number) => receive({ notice: 'clipboard_owner_changed', generation })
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

  it('end with a new owner; an old or repeated notice changes nothing', async () => {
    await readAnswered(TEXT, true, 'A', 1)
    notice(2)
    const ahead = last()
    expect(ahead.cmd).toBe(TEXT)
    answer(ahead, true, 'B', 2)
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'B' } })
    const before = sent.length
    notice(2)
    notice(1)
    expect(sent.length).toBe(before)
    expect((await read(TEXT)).crossed).toBe(false)
  })

  it('are not kept when a new owner was reported while the read was in flight', async () => {
    const result = bridge.invoke(TEXT)
    const call = last()
    notice(5)
    answer(call, true, 'read at the old owner', 4)
    await expect(result).resolves.toBe('read at the old owner')
    // Nothing kept: the call joins the read sent for the new owner.
    const joined = bridge.invoke(TEXT)
    expect(readsOf(TEXT).length).toBe(2)
    answer(readsOf(TEXT)[1], true, 'read at the new owner', 5)
    await expect(joined).resolves.toBe('read at the new owner')
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'read at the new owner' } })
  })

  it('hold when the answer was read at the owner the notice reports', async () => {
    const result = bridge.invoke(TEXT)
    const call = last()
    notice(5)
    answer(call, true, 'new', 5)
    await result
    expect((await read(TEXT)).crossed).toBe(false)
  })

  it.each(['plugin:clipboard|write_text', 'plugin:clipboard|write_image'])('end with a write of the page (%s), even one still in flight', async (write) => {
    await readAnswered(TEXT, true, 'A', 1)
    await readAnswered(IMAGE, true, 'I', 1)
    const pendingRead = bridge.invoke(TEXT)
    const readId = last().id
    void bridge.invoke(write, { text: 'B', base64Image: 'x' }).catch(() => {})
    // The read sent before the write may have seen the old content: its answer is not kept.
    receive({ reply: readId, ok: true, value: 'A', generation: 1 })
    await pendingRead
    expect((await read(TEXT)).crossed).toBe(true)
    reply(true, 'B', 1)
    expect((await read(TEXT)).crossed).toBe(false)
    expect((await read(IMAGE)).crossed).toBe(true)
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

// Where a call stands, without waiting for it to settle.
async function standing(result: Promise<unknown>): Promise<unknown> {
  const settled = result.then(
    (value) => ({ status: 'fulfilled', value }),
    (reason) => ({ status: 'rejected', reason }),
  )
  return Promise.race([settled, new Promise((resolve) => setTimeout(() => resolve('pending'), 0))])
}

describe('reads sent ahead when a new owner is reported', () => {
  it('go out at once for the reads this page makes, and the later call finds the answer kept', async () => {
    await readAnswered(TEXT, true, 'A', 1)
    await readAnswered(IMAGE, false, NO_CONTENT, 1)
    const before = sent.length
    notice(2)
    const ahead = sent.slice(before)
    expect(ahead.map((call) => call.cmd).sort()).toEqual([IMAGE, TEXT])
    answer(ahead.find((call) => call.cmd === TEXT)!, true, 'B', 2)
    answer(ahead.find((call) => call.cmd === IMAGE)!, false, NO_CONTENT, 2)
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'B' } })
    expect(await read(IMAGE)).toEqual({ crossed: false, outcome: { status: 'rejected', reason: NO_CONTENT } })
  })

  it('are not sent for commands the page never called, nor after the page loads again', async () => {
    notice(1)
    expect(sent).toEqual([])
    await readAnswered(TEXT, true, 'A', 1)
    await loadPage()
    notice(2)
    expect(sent.length).toBe(1)
  })

  it.each([
    ['a tagged answer, then kept', true, 'B', 2, false],
    ['a tagged rejection, then kept', false, NO_CONTENT, 2, false],
    ['an untagged failure, never kept', false, 'the owner did not answer', undefined, true],
  ])('are joined by a call made meanwhile: %s', async (_name, ok, value, generation, crossesAfter) => {
    await readAnswered(TEXT, true, 'A', 1)
    notice(2)
    const ahead = last()
    const joined = bridge.invoke(TEXT)
    const again = bridge.invoke(TEXT)
    expect(last()).toBe(ahead)
    expect(await standing(joined)).toBe('pending')
    answer(ahead, ok, value, generation)
    const outcome = ok ? { status: 'fulfilled', value } : { status: 'rejected', reason: value }
    expect(await standing(joined)).toEqual(outcome)
    expect(await standing(again)).toEqual(outcome)
    expect((await read(TEXT)).crossed).toBe(crossesAfter)
  })

  it('are not joined, nor kept, once a later owner is reported: two changes in a row', async () => {
    await readAnswered(TEXT, true, 'A', 1)
    notice(2)
    notice(3)
    const [second, third] = readsOf(TEXT).slice(1)
    expect(readsOf(TEXT).length).toBe(3)
    const joined = bridge.invoke(TEXT)
    expect(readsOf(TEXT).length).toBe(3)
    answer(second, true, 'B', 2)
    expect(await standing(joined)).toBe('pending')
    answer(third, true, 'C', 3)
    expect(await standing(joined)).toEqual({ status: 'fulfilled', value: 'C' })
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'C' } })
  })

  it('are not joined, nor kept, after a write of the page sent meanwhile', async () => {
    await readAnswered(TEXT, true, 'A', 1)
    notice(2)
    const ahead = last()
    void bridge.invoke('plugin:clipboard|write_text', { text: 'W' }).catch(() => {})
    const result = bridge.invoke(TEXT)
    const own = last()
    expect(own).not.toBe(ahead)
    expect(own.cmd).toBe(TEXT)
    answer(ahead, true, 'B', 2)
    expect(await standing(result)).toBe('pending')
    bridge.invoke(TEXT).catch(() => {})
    expect(last()).toBe(own)
    answer(own, true, 'W', 2)
    expect(await standing(result)).toEqual({ status: 'fulfilled', value: 'W' })
    expect(await read(TEXT)).toEqual({ crossed: false, outcome: { status: 'fulfilled', value: 'W' } })
  })

  it('leave nothing to join once the page goes away', async () => {
    await readAnswered(TEXT, true, 'A', 1)
    notice(2)
    const joined = bridge.invoke(TEXT)
    window.dispatchEvent(new Event('pagehide'))
    expect(await standing(joined)).toEqual({ status: 'rejected', reason: bridge.unloadedText })
    expect((await read(TEXT)).crossed).toBe(true)
  })
})

describe('answer numbers', () => {
  it('stay with a repeated or joined answer, and are new for every answer that crosses', async () => {
    const first = bridge.invokeNumbered(TEXT)
    const joined = bridge.invokeNumbered(TEXT)
    reply(true, 'same', 1)
    const a = await first
    expect(await joined).toEqual(a)
    expect(await bridge.invokeNumbered(TEXT)).toEqual(a)
    notice(2)
    const fresh = bridge.invokeNumbered(TEXT)
    reply(true, 'same', 2)
    const b = await fresh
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
    const tick = async (text: string, generation: number) => {
      await vi.advanceTimersByTimeAsync(500)
      await settleAll(text, generation)
    }
    try {
      await tick('A', 1)
      await tick('A', 1)
      // A new owner with the same text: a new answer, compared, and no change.
      notice(2)
      await settleAll('A', 2)
      await tick('A', 2)
      notice(3)
      await settleAll('B', 3)
      await tick('B', 3)
      await tick('B', 3)
      const emitted = sent.filter((c) => c.cmd === '__shell' && c.args.operation === 'emit').map((c) => c.args.payload)
      expect(emitted).toEqual([{ value: 'A' }, { value: 'B' }])
      expect(readsOf(TEXT)).toHaveLength(3)
    } finally {
      stop()
      vi.useRealTimers()
    }
  })
})
