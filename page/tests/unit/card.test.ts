import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { Card } from '../../src/card'
import { entryOf } from '../../src/entry'
import { EntryList } from '../../src/entry-list'
import IconClose from '../../src/components/IconClose.vue'
import { PREVIEW_LENGTH, WHOLE_LIMIT, WINDOW_LENGTH, firstWindow } from '../../src/preview'
import { IMAGE_ITEM, TEXT_ITEM, type HistoryItem } from '../../src/types'

const date = new Date(2024, 0, 2, 3, 4, 5)

// A card drawn for `item`, in the page.
function drawn(type: unknown, value: string): HTMLElement {
  const { entry, picture } = entryOf(0, { type, value, date } as HistoryItem)
  const card = Card(entry, picture)
  document.body.append(card)
  return card
}

afterEach(() => {
  document.body.replaceChildren()
})

describe('Card', () => {
  it('shows a text item literally, in a four-row text area the user cannot edit', () => {
    const value = '<b>bold</b> &amp; <script>x()</script>\n\tline 2'
    const card = drawn(TEXT_ITEM, value)
    const area = card.querySelector('textarea')!
    expect(area.value).toBe(value)
    expect(area.readOnly).toBe(true)
    expect(area.getAttribute('rows')).toBe('4')
    // Nothing in the text becomes markup.
    for (const tag of ['b', 'script', 'img']) expect(card.querySelector(tag)).toBeNull()
  })

  it.each([IMAGE_ITEM, 0, 3, '1', null])('shows type %j as the image itself, without alternative text', async (type) => {
    // Damaged image data is shown as it is (the webview's broken image).
    const value = 'data:image/png;base64,iVBORw0KGgo'
    const card = drawn(type, value)
    const img = card.querySelector('img')!
    await vi.waitFor(() => expect(img.getAttribute('src')).toBe(value))
    expect(img.hasAttribute('alt')).toBe(false)
    expect(card.querySelector('textarea')).toBeNull()
  })

  it.each([
    ['text', TEXT_ITEM, 'a b', 'Copy: a b'],
    ['image', IMAGE_ITEM, 'data:image/png;base64,iVBORw0KGgo', 'Copy: image'],
  ] as const)('offers one copy button on a %s card, named for what it copies, each press copying once', (_kind, type, value, name) => {
    const rows = document.createElement('div')
    document.body.append(rows)
    const copied: number[] = []
    const list = new EntryList(rows, { copy: (id) => copied.push(id), pick: () => {} })
    list.add(entryOf(0, { type: TEXT_ITEM, value: 'other', date }).entry)
    const { entry, picture } = entryOf(1, { type, value, date })
    list.add(entry, picture)
    const buttons = list.element(1)!.querySelectorAll('button')
    expect(buttons).toHaveLength(1)
    const button = buttons[0]
    expect(button.getAttribute('aria-label')).toBe(name)
    // Its icon, drawn by the style sheet, is all it shows; it comes after the entry's content in
    // the order of the page.
    expect(button.childNodes).toHaveLength(0)
    expect(button.classList.contains('icon-copy')).toBe(true)
    const content = list.element(1)!.querySelector(type === TEXT_ITEM ? 'textarea' : 'img')!
    expect(content.compareDocumentPosition(button) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    button.click()
    button.click()
    expect(copied).toEqual([1, 1])
    list.destroy()
  })
})

describe('IconClose', () => {
  it('is a 16 by 16 drawing in the colour of the text around it', () => {
    const svg = mount(IconClose).element as SVGElement
    expect(svg.tagName.toLowerCase()).toBe('svg')
    expect(svg.getAttribute('width')).toBe('16')
    expect(svg.getAttribute('height')).toBe('16')
    expect(svg.getAttribute('viewBox')).toBe('0 0 16 16')
    expect(svg.getAttribute('fill')).toBe('currentColor')
    expect(svg.querySelectorAll('path')).toHaveLength(1)
  })
})

describe('Card with a long text', () => {
  const long = 'first line\n' + 'x'.repeat(3 * WINDOW_LENGTH) + '\nlast line'
  const mountLong = (value = long) => {
    const card = drawn(TEXT_ITEM, value)
    return { card, area: card.querySelector('textarea')! }
  }
  // What a copy from the text area would put on the clipboard, and whether the card took it over.
  const copy = (area: HTMLTextAreaElement) => {
    const clipboardData = new DataTransfer()
    const event = new ClipboardEvent('copy', { clipboardData, bubbles: true, cancelable: true })
    area.dispatchEvent(event)
    return { text: clipboardData.getData('text/plain'), taken: event.defaultPrevented }
  }
  const key = (area: HTMLTextAreaElement, key: string, shiftKey = false) =>
    area.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, shiftKey, bubbles: true, cancelable: true }))

  it('lays out the beginning first', () => {
    const { area } = mountLong()
    expect(area.value).toBe(long.slice(0, PREVIEW_LENGTH))
    expect(area.value.startsWith('first line\nxxx')).toBe(true)
  })

  it.each(['pointerdown', 'wheel', 'focus', 'keydown'])('lays out a window of the text once the user reaches in (%s)', async (event) => {
    const { area } = mountLong()
    area.dispatchEvent(new Event(event, { bubbles: true }))
    const first = firstWindow(long)
    expect(area.value).toBe(long.slice(first.start, first.end))
    expect(area.value.length).toBeLessThanOrEqual(WINDOW_LENGTH)
  })

  it('jumps to the end and back to the beginning with Ctrl+End and Ctrl+Home', async () => {
    const { area } = mountLong()
    key(area, 'End')
    expect(area.value.endsWith('x\nlast line')).toBe(true)
    expect(area.value.length).toBeLessThanOrEqual(WINDOW_LENGTH)
    key(area, 'Home')
    expect(area.value.startsWith('first line\n')).toBe(true)
    expect(area.value.length).toBeLessThanOrEqual(WINDOW_LENGTH)
  })

  it('copies the whole text after select-all, wherever the window is', async () => {
    const { area } = mountLong()
    key(area, 'a')
    area.select()
    expect(copy(area)).toEqual({ text: long, taken: true })
    // A selection of all the window stays a selection of all the text when the window moves.
    key(area, 'End')
    expect([area.selectionStart, area.selectionEnd]).toEqual([0, area.value.length])
    expect(copy(area)).toEqual({ text: long, taken: true })
  })

  it('copies the selected part of the text, in text offsets', async () => {
    const { area } = mountLong()
    key(area, 'End')
    area.setSelectionRange(area.value.length - 12, area.value.length - 2)
    expect(copy(area)).toEqual({ text: long.slice(-12, -2), taken: true })
    // Ctrl+Shift+Home from there selects back to the text's beginning.
    key(area, 'Home', true)
    expect(copy(area)).toEqual({ text: long.slice(0, -2), taken: true })
  })

  it('leaves copying to the text area for a text up to the limit', () => {
    const value = 'y'.repeat(WHOLE_LIMIT)
    const { area } = mountLong(value)
    expect(area.value).toBe(value)
    area.setSelectionRange(1, 3)
    expect(copy(area)).toEqual({ text: '', taken: false })
  })
})
