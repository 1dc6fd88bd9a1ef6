import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { FakeNative } from '../fake-native.js'
import { PREVIEW_LENGTH, WHOLE_LIMIT } from '../../src/preview'

// Each test is a page load of its own: the bridge and what it keeps start afresh.
let App: typeof import('../../src/App.vue').default

let native: FakeNative
let app: VueWrapper | undefined
let errors: unknown[]

beforeEach(async () => {
  vi.resetModules()
  App = (await import('../../src/App.vue')).default
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2024, 4, 6, 7, 8, 9))
  native = new FakeNative().install()
  errors = []
})

afterEach(() => {
  app?.unmount()
  app = undefined
  vi.useRealTimers()
})

async function mountApp(): Promise<VueWrapper> {
  app = mount(App, {
    attachTo: document.body,
    global: { config: { errorHandler: (err) => void errors.push(err) } },
  })
  await vi.advanceTimersByTimeAsync(0)
  return app
}

const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms)
const banner = () => app!.find('[role="alert"]')
const strip = () => document.querySelector('[data-gleamboard-drag-region]') as HTMLElement
// The element the view is mounted on: its top-level nodes sit directly in it.
const mountPoint = () => strip().parentElement!
// The entries, oldest first, as they are drawn, each with what it shows and its date line. An
// image's value is what its picture shows (here, where no scaled copy is made, the data URL).
const entries = () =>
  app!.findAll('[role="row"]').map((entry) => {
    const image = entry.find('img')
    const value = image.exists() ? image.attributes('src')! : (entry.get('textarea').element as HTMLTextAreaElement).value
    return { type: entry.find('textarea').exists() ? 1 : 2, value, date: entry.element.lastElementChild!.textContent }
  })
const values = () => entries().map((e) => e.value)

// Puts each text on the clipboard long enough for the text watcher to see it once.
async function capture(...texts: string[]) {
  for (const text of texts) {
    native.text = text
    await tick(500)
  }
}

describe('mounting', () => {
  it('registers both listeners, each after the other is confirmed, before any watcher reads', async () => {
    native.holdListens = true
    native.text = 'T'
    await mountApp()
    await tick(5000)
    expect(native.commands()).toEqual(['plugin:history|entries', 'listen:text_changed'])
    native.releaseListens()
    await tick(0)
    expect(native.commands()).toEqual(['plugin:history|entries', 'listen:text_changed', 'listen:image_changed'])
    await tick(499)
    expect(native.reads()).toEqual([])
    await tick(1)
    expect(native.reads()).toEqual(['plugin:clipboard|read_text'])
    await tick(500)
    expect(native.reads()).toEqual(['plugin:clipboard|read_text', 'plugin:clipboard|read_image', 'plugin:clipboard|read_text'])
  })

  it('starts no watcher when a listener cannot be registered', async () => {
    native.listenFailure = 'event.listen not allowed'
    native.text = 'T'
    await mountApp()
    await tick(5000)
    expect(native.reads()).toEqual([])
    expect(native.commands()).toEqual(['plugin:history|entries', 'listen:text_changed'])
    expect(errors).toEqual(['event.listen not allowed'])
    expect(app!.text()).toBe('Clipboard empty.')
  })

  it('captures what is on the clipboard at start, once per kind', async () => {
    native.text = 'T'
    native.image = 'iVBORw0KGgoAAA'
    await mountApp()
    await tick(500)
    expect(values()).toEqual(['T'])
    await tick(500)
    expect(values()).toEqual(['T', 'data:image/png;base64,iVBORw0KGgoAAA'])
    await tick(5000)
    expect(values()).toHaveLength(2)
    expect(app!.get('img').attributes('src')).toBe('data:image/png;base64,iVBORw0KGgoAAA')
  })

  it('unmounts by stopping both watchers and then unlistening text and image', async () => {
    await mountApp()
    const listens = native.calls.filter((c) => c.args.operation === 'listen')
    await tick(1000)
    const before = native.calls.length
    app!.unmount()
    app = undefined
    const after = native.calls.slice(before)
    expect(after.map((c) => c.args)).toEqual([
      { group: 'Event', operation: 'unlisten', event: 'text_changed', eventId: 100 },
      { group: 'Event', operation: 'unlisten', event: 'image_changed', eventId: 101 },
    ])
    expect(listens.map((c) => c.args.event)).toEqual(['text_changed', 'image_changed'])
    // Each watcher's pending timer still runs once; then both chains end.
    await tick(10_000)
    expect(native.calls.slice(before + 2).map((c) => c.cmd)).toEqual(['plugin:clipboard|read_text', 'plugin:clipboard|read_image'])
  })
})

describe('history view', () => {
  it('shows the drag strip and the empty-state line while nothing is captured', async () => {
    await mountApp()
    const [first, list, ...rest] = Array.from(mountPoint().children) as HTMLElement[]
    expect(rest).toEqual([])
    expect(first).toBe(strip())
    expect(first.tagName).toBe('DIV')
    expect(first.getAttribute('style')).toMatch(/^height: 30px;?$/)
    expect(first.getAttribute('data-gleamboard-drag-region')).toBe('')
    expect(first.className).toBe('')
    expect(first.childNodes).toHaveLength(0)
    expect(banner().exists()).toBe(false)
    expect(list.className).toBe('container px-4 pb-16 flex flex-col-reverse')
    const [rows, line, ...others] = Array.from(list.children) as HTMLElement[]
    expect(others).toEqual([])
    expect(rows.childNodes).toHaveLength(0)
    expect(line.outerHTML).toBe('<div class="text-center text-xs text-white my-1"><p>Clipboard empty.</p></div>')
  })

  it('lists items oldest first in the document, each card followed by its own date line', async () => {
    await mountApp()
    const dates: Date[] = []
    for (const text of ['A', 'B', 'C']) {
      await capture(text)
      dates.push(new Date())
      await tick(60_000)
    }
    const list = document.querySelector('.container')!
    expect(list.classList.contains('flex-col-reverse')).toBe(true)
    expect(list.children).toHaveLength(1)
    const entries = Array.from(list.querySelectorAll('[role="row"]')) as HTMLElement[]
    expect(entries).toHaveLength(3)
    entries.forEach((entry, i) => {
      expect(entry.className).toBe('')
      expect(entry.getAttribute('style')).toBeNull()
      expect(entry.children).toHaveLength(2)
      expect((entry.querySelector('textarea') as HTMLTextAreaElement).value).toBe(['A', 'B', 'C'][i])
      const line = entry.children[1] as HTMLElement
      expect(line.className).toBe('text-center text-xs text-white my-1')
      expect(line.textContent).toBe(String(dates[i]))
    })
    expect(app!.text()).not.toContain('Clipboard empty.')
  })

  it('shows markup in a captured text and in a date line as text', async () => {
    await mountApp()
    await capture('<img src=x onerror="boom()"><b>x</b> &lt;')
    const list = document.querySelector('.container')!
    expect(list.querySelector('b, img')).toBeNull()
    expect(list.querySelector('textarea')!.value).toBe('<img src=x onerror="boom()"><b>x</b> &lt;')
  })
})

describe('copy-back', () => {
  it('writes the pressed card own item, also among equal texts', async () => {
    await mountApp()
    await capture('A', 'B', 'A')
    const cards = app!.findAll('[role="row"]')
    for (const i of [1, 0, 2]) await cards[i].get('button').trigger('click')
    await tick(0)
    const writes = native.calls.filter((c) => c.cmd === 'plugin:history|write')
    expect(writes.map((w) => w.args)).toEqual([{ index: 1 }, { index: 0 }, { index: 2 }])
  })

  it('draws a short text and a long one alike, and copies each back whole', async () => {
    const long = 'L'.repeat(WHOLE_LIMIT + 1)
    await mountApp()
    await capture('short', long)
    const cards = app!.findAll('[role="row"]')
    const shape = (entry: (typeof cards)[number]) => [...entry.element.querySelectorAll('*')].map((e) => `${e.tagName}.${e.getAttribute('class')}`)
    expect(shape(cards[0])).toEqual(shape(cards[1]))
    // The long one shows its beginning until the user reaches in.
    expect((cards[1].get('textarea').element as HTMLTextAreaElement).value).toBe(long.slice(0, PREVIEW_LENGTH))
    for (const i of [1, 0]) await cards[i].get('button').trigger('click')
    await tick(0)
    const writes = native.calls.filter((c) => c.cmd === 'plugin:history|write')
    expect(writes.map((w) => native.journalValues[w.args.index as number])).toEqual([long, 'short'])
  })

  it('has the native side write an image back from its own copy, which never crosses', async () => {
    native.image = 'AAAAdata:image/png;base64,'
    await mountApp()
    await tick(1000)
    await app!.get('button').trigger('click')
    await tick(0)
    // The page let its copy go once the entry was drawn: the native side writes its own.
    expect(native.calls.filter((c) => c.cmd.startsWith('plugin:history|') || c.cmd.startsWith('plugin:clipboard|write'))
      .map((c) => [c.cmd, c.args])).toEqual([['plugin:history|entries', {}], ['plugin:history|write', { index: 0 }]])
    expect(banner().exists()).toBe(true)
  })

  it('reports an entry the native side cannot give back, without the notice', async () => {
    native.image = 'iVBORw0KGgo'
    await mountApp()
    await tick(1000)
    native.journalValues = []
    await app!.get('button').trigger('click')
    await tick(0)
    expect(errors).toEqual(['no such entry'])
    expect(banner().exists()).toBe(false)
  })

  it('shows the banner for 3000 ms after a success, with its exact markup', async () => {
    await mountApp()
    await capture('A')
    await app!.get('button').trigger('click')
    await tick(0)
    const outer = banner().element.parentElement!
    expect(outer.className).toBe('bg-indigo-900 text-center my-2 lg:px-4')
    expect(Array.from(mountPoint().children).map((e) => e.className)).toEqual([
      '',
      'bg-indigo-900 text-center my-2 lg:px-4',
      'container px-4 pb-16 flex flex-col-reverse',
    ])
    expect(banner().element.className).toBe(
      'p-2 bg-indigo-800 items-center text-indigo-100 leading-none lg:rounded-full flex lg:inline-flex',
    )
    const [badge, message, close] = Array.from(banner().element.children) as HTMLElement[]
    expect(badge.outerHTML).toBe(
      '<span class="flex rounded-full bg-indigo-500 uppercase px-2 py-1 text-xs font-bold mr-3">Notice</span>',
    )
    expect(message.outerHTML).toBe('<span class="font-semibold mr-2 text-left flex-auto">Success</span>')
    expect(close.tagName).toBe('BUTTON')
    expect(close.className).toBe('')
    expect(close.querySelector('svg')!.getAttribute('class')).toBe('bi bi-x')
    await tick(2999)
    expect(banner().exists()).toBe(true)
    await tick(1)
    expect(banner().exists()).toBe(false)
  })

  // Times in ms from the first press; the banner follows the oldest pending timer.
  it.each([
    { name: 'two copies 2000 ms apart', actions: [[0, 'copy'], [2000, 'copy']], shown: [[0, true], [2999, true], [3000, false], [4500, false], [5000, false]] },
    { name: 'copy, close, copy', actions: [[0, 'copy'], [1000, 'close'], [2000, 'copy']], shown: [[500, true], [1000, false], [1999, false], [2000, true], [3000, false]] },
    { name: 'the same entry copied twice at once', actions: [[0, 'copy'], [0, 'copy']], shown: [[2999, true], [3000, false]] },
  ] as { name: string; actions: [number, 'copy' | 'close'][]; shown: [number, boolean][] }[])(
    'notice timeline: $name',
    async ({ actions, shown }) => {
      await mountApp()
      await capture('A')
      const start = Date.now()
      const events = [...actions.map(([t, a]) => ({ t, a })), ...shown.map(([t, visible]) => ({ t, visible }))]
      events.sort((x, y) => x.t - y.t || ('a' in x ? -1 : 1))
      for (const e of events) {
        await tick(start + e.t - Date.now())
        if ('a' in e) {
          await (e.a === 'copy' ? app!.get('textarea + button') : banner().get('button')).trigger('click')
          await tick(0)
        } else {
          expect(banner().exists(), `at ${e.t} ms`).toBe(e.visible)
        }
      }
    },
  )

  it('a failed write reaches the error handler and leaves the banner and its timer alone', async () => {
    await mountApp()
    await capture('A')
    await app!.get('textarea + button').trigger('click')
    await tick(1000)
    native.writeFailure = 'Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false'
    await app!.get('textarea + button').trigger('click')
    await tick(0)
    expect(errors).toEqual([native.writeFailure])
    expect(banner().exists()).toBe(true)
    await tick(1999)
    expect(banner().exists()).toBe(true)
    await tick(1)
    expect(banner().exists()).toBe(false)
    expect(values()).toEqual(['A'])
  })

  it('a failed write while the banner is hidden shows nothing', async () => {
    native.writeFailure = 'Invalid padding'
    await mountApp()
    await capture('A')
    await app!.get('button').trigger('click')
    await tick(0)
    expect(banner().exists()).toBe(false)
    expect(errors).toEqual(['Invalid padding'])
  })
})

describe('a page whose process ended', () => {
  it('gets back every entry with its date, long ones asked for one by one, and does not capture the clipboard again', async () => {
    const dates = [Date.UTC(2024, 0, 2, 3, 4, 5), Date.UTC(2024, 0, 2, 3, 4, 7), Date.UTC(2024, 0, 2, 3, 4, 9)]
    native.journal = [
      { type: 1, date: dates[0], value: 'first' },
      { type: 2, date: dates[1], value: 'iVBORw0KGgo' },
      { type: 1, date: dates[2] }, // long: its value comes by itself
    ]
    native.journalValues = ['first', 'iVBORw0KGgo', 'x'.repeat(20000)]
    native.text = 'x'.repeat(20000)
    native.image = 'iVBORw0KGgo'
    await mountApp()
    await tick(2000)
    expect(entries().map((e) => [e.type, e.value.length, e.date])).toEqual([
      [1, 5, String(new Date(dates[0]))],
      [2, 'data:image/png;base64,iVBORw0KGgo'.length, String(new Date(dates[1]))],
      [1, 20000, String(new Date(dates[2]))],
    ])
    expect(native.commands().filter((c) => c.startsWith('plugin:history'))).toEqual(['plugin:history|entries', 'plugin:history|value'])
    // The clipboard still holds what was last captured: nothing new.
    expect(native.emitted('text_changed')).toEqual([])
    expect(native.emitted('image_changed')).toEqual([])
    native.text = 'next'
    await tick(500)
    expect(values()[values().length - 1]).toBe('next')
  })
})
