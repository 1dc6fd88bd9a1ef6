import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { SLICE_LENGTH } from '../../src/fold'
import { FakeNative } from '../fake-native.js'

// Each test is a page load of its own: the bridge and what it keeps start afresh.
let App: typeof import('../../src/App.vue').default

let native: FakeNative
let app: VueWrapper | undefined
let errors: unknown[]

beforeEach(async () => {
  vi.resetModules()
  App = (await import('../../src/App.vue')).default
  vi.useFakeTimers()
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
const list = () => document.querySelector('[role="grid"]') as HTMLElement
const entries = () => Array.from(list().querySelectorAll('[role="row"]')) as HTMLElement[]
// The texts of the entries shown, top (newest) first.
const shownTexts = () =>
  entries()
    .filter((e) => !e.closest('[aria-hidden]'))
    .reverse()
    .map((e) => e.querySelector('textarea')?.value ?? 'image')
// The text of the selected entry, or null; the list names it as its active descendant.
const ringed = () => {
  const rings = entries().filter((e) => e.getAttribute('aria-selected') === 'true')
  expect(rings.length).toBeLessThanOrEqual(1)
  expect(list().getAttribute('aria-activedescendant')).toBe(rings[0]?.id ?? null)
  return rings[0] ? (rings[0].querySelector('textarea')?.value ?? 'image') : null
}
const banner = () => document.querySelector('[role="alert"]')
// The values of the entries written back, as the native side holds them.
const writes = () => native.calls.filter((c) => c.cmd === 'plugin:history|write').map((c) => native.journalValues[c.args.index as number])
const windowCalls = () => native.calls.filter((c) => c.args.group === 'Window').map((c) => c.args.operation)
const field = () => document.querySelector('input')

async function press(key: string, options: KeyboardEventInit = {}, target: Element = document.activeElement ?? document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options })
  target.dispatchEvent(event)
  await tick(0)
  return event
}

async function type(text: string) {
  for (const ch of text) {
    const el = document.activeElement
    if (el instanceof HTMLInputElement) {
      // The field takes a key as text of its own.
      el.value += ch
      el.dispatchEvent(new Event('input', { bubbles: true }))
      await tick(0)
    } else {
      await press(ch)
    }
  }
}

async function capture(...texts: string[]) {
  for (const text of texts) {
    native.text = text
    await tick(500)
  }
}

const focusWindow = async () => {
  window.dispatchEvent(new FocusEvent('focus'))
  await tick(0)
}

describe('keyboard selection', () => {
  it('is nowhere until the window gets the focus, then on the newest entry; the arrows stop at the ends', async () => {
    await mountApp()
    await capture('A', 'B', 'C', 'D')
    expect(ringed()).toBeNull()
    const card = entries()[0].firstElementChild as HTMLElement
    expect(card.className).not.toMatch(/ring/)
    expect(document.activeElement).toBe(document.body)
    await focusWindow()
    expect(ringed()).toBe('D')
    // The list holds the keys' focus, and through it the selected entry.
    expect(document.activeElement).toBe(list())
    expect(window.scrollY).toBe(0)
    expect(entries()[3].firstElementChild!.className).toBe(`${card.className} ring-4 ring-indigo-900`)
    const steps: [string, string][] = [['ArrowUp', 'D'], ['ArrowDown', 'C'], ['ArrowDown', 'B'], ['End', 'A'], ['ArrowDown', 'A'], ['ArrowUp', 'B'], ['Home', 'D']]
    for (const [key, expected] of steps) {
      const event = await press(key)
      expect(event.defaultPrevented, key).toBe(true)
      expect(ringed(), key).toBe(expected)
    }
    // A later focus goes back to the newest, also after new entries.
    await press('ArrowDown')
    await capture('E')
    expect(ringed()).toBe('C')
    await focusWindow()
    expect(ringed()).toBe('E')
  })

  it('Down, Down, Enter copies the third newest entry back with the notice, as its button does', async () => {
    await mountApp()
    await capture('A', 'B', 'C', 'D')
    await focusWindow()
    await press('ArrowDown')
    await press('ArrowDown')
    const enter = await press('Enter')
    expect(enter.defaultPrevented).toBe(true)
    expect(writes()).toEqual(['B'])
    expect(banner()).not.toBeNull()
    await tick(3000)
    expect(banner()).toBeNull()
    // The watcher records the copy as the newest entry; the selection stays on its entry.
    await capture('B')
    expect(shownTexts()).toEqual(['B', 'D', 'C', 'B', 'A'])
    expect(ringed()).toBe('B')
    expect(entries()[1].firstElementChild!.classList.contains('ring-4')).toBe(true)
  })

  it('Enter on an image entry writes that entry back', async () => {
    native.image = 'iVBORw0KGgoAAAA'
    await mountApp()
    await tick(1000)
    native.image = null
    await capture('T')
    await focusWindow()
    expect(ringed()).toBe('T')
    await press('ArrowDown')
    expect(ringed()).toBe('image')
    await press('Enter')
    expect(writes()).toEqual(['iVBORw0KGgoAAAA'])
    expect(banner()).not.toBeNull()
  })

  it('does nothing with Enter while nothing is selected, and a refused write reaches the error handler', async () => {
    await mountApp()
    await capture('A')
    expect((await press('Enter')).defaultPrevented).toBe(false)
    expect(writes()).toEqual([])
    native.writeFailure = 'Invalid text'
    await focusWindow()
    await press('Enter')
    expect(errors).toEqual(['Invalid text'])
    expect(banner()).toBeNull()
  })

  it("takes the list keys from a card's text and leaves it its own; focus or a press there selects the card", async () => {
    await mountApp()
    await capture('A', 'B', 'C')
    await focusWindow()
    const areaOf = (text: string) => entries().find((e) => e.querySelector('textarea')?.value === text)!.querySelector('textarea')!
    // Selecting and copying the text stay the text area's.
    areaOf('B').focus()
    await tick(0)
    expect(ringed()).toBe('B')
    for (const [key, mods] of [['c', { ctrlKey: true }], ['a', { ctrlKey: true }], ['ArrowLeft', { shiftKey: true }], ['End', { shiftKey: true }]] as const) {
      expect((await press(key, mods, areaOf('B'))).defaultPrevented, key).toBe(false)
    }
    expect(document.activeElement).toBe(areaOf('B'))
    expect((await press('ArrowDown', {}, areaOf('B'))).defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(list())
    expect(ringed()).toBe('A')
    areaOf('C').dispatchEvent(new Event('pointerdown', { bubbles: true }))
    await tick(0)
    expect(ringed()).toBe('C')
    areaOf('C').focus()
    await press('Enter', {}, areaOf('C'))
    await tick(0)
    expect(writes()).toEqual(['C'])
    areaOf('A').focus()
    await type('b')
    expect(field()?.value).toBe('b')
    expect(shownTexts()).toEqual(['B'])
    areaOf('B').focus()
    await press('Escape', {}, areaOf('B'))
    expect(field()).toBeNull()
    expect(document.activeElement).toBe(list())
    await press('Escape')
    expect(windowCalls()).toEqual(['hide'])
  })

  it('ends the query with Enter and with Shift+Enter, and with the window hidden', async () => {
    await mountApp()
    await capture('alpha', 'beta')
    await focusWindow()
    await type('alp')
    await press('Enter')
    expect(field()).toBeNull()
    expect(shownTexts()).toEqual(['beta', 'alpha'])
    await type('bet')
    await press('Enter', { shiftKey: true })
    expect(field()).toBeNull()
    await type('zz')
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
    await tick(0)
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
    await focusWindow()
    expect(field()).toBeNull()
    expect(shownTexts()).toEqual(['beta', 'alpha'])
    expect(ringed()).toBe('beta')
  })

  it('leaves Enter on a focused button to the button', async () => {
    await mountApp()
    await capture('A', 'B')
    await focusWindow()
    const button = entries()[0].querySelector('button')!
    button.focus()
    expect((await press('Enter', {}, button)).defaultPrevented).toBe(false)
    expect(writes()).toEqual([])
  })

  it('Escape hides the window; Shift+Enter copies, then pastes, or hides where pasting is refused', async () => {
    await mountApp()
    await capture('A', 'B')
    await press('Escape')
    expect(windowCalls()).toEqual(['hide'])
    await focusWindow()
    await press('Enter', { shiftKey: true })
    expect(writes()).toEqual(['B'])
    expect(windowCalls()).toEqual(['hide', 'pasteIntoPrevious', 'hide'])
    native.windowOperations.add('pasteIntoPrevious')
    await press('Enter', { shiftKey: true })
    expect(windowCalls()).toEqual(['hide', 'pasteIntoPrevious', 'hide', 'pasteIntoPrevious'])
    // A copy that fails pastes nothing.
    native.writeFailure = 'Invalid text'
    await press('Enter', { shiftKey: true })
    expect(windowCalls()).toHaveLength(4)
    expect(errors).toEqual(['Invalid text'])
  })
})

describe('type to filter', () => {
  it('opens the field with the first character and shows only matching texts, the first selected', async () => {
    native.image = 'iVBORw0KGgoAAAA'
    await mountApp()
    await tick(1000)
    await capture('Crème brûlée', 'tea', 'CREME fraiche', 'coffee')
    const tree = list().outerHTML
    await focusWindow()
    await press('ArrowDown')
    expect(ringed()).toBe('CREME fraiche')
    await type('cre')
    expect(field()).not.toBeNull()
    expect(document.activeElement).toBe(field())
    expect(field()!.value).toBe('cre')
    expect(field()!.getAttribute('aria-label')).toBe('Filter the entries')
    // Between the drag strip and the list.
    const strip = document.querySelector('[data-gleamboard-drag-region]')!
    expect(strip.nextElementSibling).toBe(field()!.parentElement)
    expect(field()!.parentElement!.nextElementSibling).toBe(list().parentElement)
    expect(shownTexts()).toEqual(['CREME fraiche', 'Crème brûlée'])
    expect(ringed()).toBe('CREME fraiche')
    await press('ArrowDown')
    expect(ringed()).toBe('Crème brûlée')
    await press('ArrowDown')
    expect(ringed()).toBe('Crème brûlée')
    await type('me b')
    expect(shownTexts()).toEqual(['Crème brûlée'])
    await type('x')
    expect(shownTexts()).toEqual([])
    expect(list().parentElement!.textContent).toContain('No entry holds this text.')
    expect(ringed()).toBeNull()
    // Backspace edits the query; emptying it closes the field and shows every entry again.
    field()!.value = 'c'
    field()!.dispatchEvent(new Event('input'))
    await tick(0)
    expect(shownTexts()).toEqual(['coffee', 'CREME fraiche', 'Crème brûlée'])
    await press('ArrowDown')
    expect(ringed()).toBe('CREME fraiche')
    field()!.value = ''
    field()!.dispatchEvent(new Event('input'))
    await tick(0)
    expect(field()).toBeNull()
    expect(shownTexts()).toEqual(['coffee', 'CREME fraiche', 'tea', 'Crème brûlée', 'image'])
    expect(ringed()).toBe('CREME fraiche')
    // Without a query the list is as it was, but for the selection.
    await focusWindow()
    await press('Home')
    const unmarked = (html: string) =>
      html.replace(' ring-4 ring-indigo-900', '').replace('aria-selected="true"', 'aria-selected="false"').replace(/ aria-activedescendant="[^"]*"/, '')
    expect(unmarked(list().outerHTML)).toBe(unmarked(tree))
  })

  it('Escape clears the query and keeps the selection; a second Escape hides the window', async () => {
    await mountApp()
    await capture('alpha', 'beta', 'gamma')
    await type('ALP')
    expect(shownTexts()).toEqual(['alpha'])
    expect(ringed()).toBe('alpha')
    await press('Escape')
    expect(field()).toBeNull()
    expect(shownTexts()).toEqual(['gamma', 'beta', 'alpha'])
    expect(ringed()).toBe('alpha')
    expect(windowCalls()).toEqual([])
    await press('Escape')
    expect(windowCalls()).toEqual(['hide'])
  })

  it('a query with no match, cleared, gives back the selection from before it', async () => {
    await mountApp()
    await capture('alpha', 'beta')
    await focusWindow()
    await type('zz')
    expect(ringed()).toBeNull()
    await press('Escape')
    expect(ringed()).toBe('beta')
  })

  it('Backspace in the list edits an open query; Enter in the field copies the selected match', async () => {
    await mountApp()
    await capture('one', 'two', 'three')
    await type('tw')
    field()!.blur()
    await press('Backspace')
    expect(field()!.value).toBe('t')
    expect(shownTexts()).toEqual(['three', 'two'])
    await press('ArrowDown', {}, field()!)
    await press('Enter', {}, field()!)
    expect(writes()).toEqual(['two'])
  })

  it('finds a long text a slice at a time, and new entries as they arrive', async () => {
    await mountApp()
    const long = 'x'.repeat(SLICE_LENGTH * 6) + ' Needle'
    await capture('needle in a short text', long, 'other')
    await type('n')
    field()!.value = 'needle'
    field()!.dispatchEvent(new Event('input'))
    await nextTick()
    expect(shownTexts()).toEqual(['needle in a short text'])
    expect(ringed()).toBe('needle in a short text')
    await tick(100)
    expect(shownTexts().map((t) => t.slice(0, 10))).toEqual(['x'.repeat(10), 'needle in '])
    // The first match found later takes the selection, as the user has not moved it.
    expect(ringed()?.startsWith('xxx')).toBe(true)
    await capture('a NEEDLE again', 'no')
    expect(shownTexts()[0]).toBe('a NEEDLE again')
  })
})

describe('names for assistive technology', () => {
  it('names each entry, its text and its copy button by its first words, and marks the selected one', async () => {
    await mountApp()
    expect(list().getAttribute('aria-hidden')).toBe('true')
    await capture('first line\nsecond', '\n  <b>x</b>  ')
    expect(list().hasAttribute('aria-hidden')).toBe(false)
    expect(entries().map((e) => e.getAttribute('aria-label'))).toEqual(['first line second', '<b>x</b>'])
    expect(entries().map((e) => e.querySelector('textarea')!.getAttribute('aria-label'))).toEqual(['first line second', '<b>x</b>'])
    expect(entries().map((e) => e.querySelector('button')!.getAttribute('aria-label'))).toEqual(['Copy: first line second', 'Copy: <b>x</b>'])
    expect(entries().map((e) => e.getAttribute('aria-selected'))).toEqual(['false', 'false'])
    await focusWindow()
    expect(entries().map((e) => e.getAttribute('aria-selected'))).toEqual(['false', 'true'])
    expect(entries()[0].getAttribute('style')).toBeNull()
  })
})
