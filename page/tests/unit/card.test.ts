import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import Card from '../../src/components/Card.vue'
import IconCopy from '../../src/components/IconCopy.vue'
import IconClose from '../../src/components/IconClose.vue'
import { PREVIEW_LENGTH, WHOLE_LIMIT, preview } from '../../src/preview'

const date = new Date(2024, 0, 2, 3, 4, 5)

describe('Card', () => {
  it('draws a text item in a read-only four-row text area, literally', () => {
    const value = '<b>bold</b> &amp; <script>x()</script>\n\tline 2'
    const card = mount(Card, { props: { item: { type: 1, value, date } } })
    const body = card.element as HTMLElement
    expect(body.className).toBe('p-2 mx-auto bg-white rounded-lg shadow-lg flex items-center')
    const frame = body.children[0] as HTMLElement
    expect(body.children).toHaveLength(1)
    expect(frame.className).toBe('relative w-full text-slate-500 text-base')
    const area = card.get('textarea').element
    expect(area.value).toBe(value)
    expect(area.hasAttribute('readonly')).toBe(true)
    expect(area.getAttribute('rows')).toBe('4')
    expect(area.className).toBe('w-full p-1')
    expect(card.find('b').exists()).toBe(false)
    expect(card.find('script').exists()).toBe(false)
    expect(card.find('img').exists()).toBe(false)
  })

  it.each([2, 0, 3, '1', null])('draws type %j as an image without alternative text', async (type) => {
    // Damaged image data is shown as it is (the webview's broken image).
    const value = 'data:image/png;base64,iVBORw0KGgo'
    const card = mount(Card, { props: { item: { type: type as number, value, date } } })
    const img = card.get('img').element
    expect(img.className).toBe('paste-image')
    await vi.waitFor(() => expect(img.getAttribute('src')).toBe(value))
    expect(img.hasAttribute('alt')).toBe(false)
    expect(card.find('textarea').exists()).toBe(false)
  })

  it('has the copy button last in the frame and raises clickCopy once per press, with no payload', async () => {
    const card = mount(Card, { props: { item: { type: 1, value: 'a', date } } })
    const button = card.get('button')
    expect(button.element.className).toBe('absolute right-1 rounded p-1 top-1 bg-fuchsia-500 text-white')
    expect(button.text()).toBe('')
    expect(button.element.parentElement!.lastElementChild).toBe(button.element)
    expect(button.findComponent(IconCopy).exists()).toBe(true)
    await button.trigger('click')
    await button.trigger('click')
    expect(card.emitted('clickCopy')).toEqual([[], []])
  })
})

describe.each([
  { icon: IconCopy, cls: 'bi bi-clipboard-check', paths: 3 },
  { icon: IconClose, cls: 'bi bi-x', paths: 1 },
])('$cls', ({ icon, cls, paths }) => {
  it('is a 16 by 16 svg filled with the current colour', () => {
    const svg = mount(icon).element as SVGElement
    expect(svg.tagName.toLowerCase()).toBe('svg')
    expect(svg.getAttribute('class')).toBe(cls)
    expect(svg.getAttribute('width')).toBe('16')
    expect(svg.getAttribute('height')).toBe('16')
    expect(svg.getAttribute('viewBox')).toBe('0 0 16 16')
    expect(svg.getAttribute('fill')).toBe('currentColor')
    expect(svg.querySelectorAll('path')).toHaveLength(paths)
  })
})

describe('Card with a long text', () => {
  const long = 'first line\n' + 'x'.repeat(WHOLE_LIMIT) + '\nlast line'

  it('lays out the beginning first, but holds and copies the item unchanged', async () => {
    const item = { type: 1, value: long, date }
    const card = mount(Card, { props: { item } })
    const area = card.get('textarea').element
    expect(area.value).toBe(long.slice(0, PREVIEW_LENGTH))
    expect(area.value.startsWith('first line\nxxx')).toBe(true)
    expect(item.value).toBe(long)
    await card.get('button').trigger('click')
    expect(card.emitted('clickCopy')).toEqual([[]])
  })

  it.each(['pointerdown', 'wheel', 'focus', 'keydown'])('holds the whole text once the user reaches in (%s)', async (event) => {
    const card = mount(Card, { props: { item: { type: 1, value: long, date } } })
    await card.get('textarea').trigger(event)
    expect(card.get('textarea').element.value).toBe(long)
  })

  it('shows a text up to the limit whole from the start', () => {
    const value = 'y'.repeat(WHOLE_LIMIT)
    const card = mount(Card, { props: { item: { type: 1, value, date } } })
    expect(card.get('textarea').element.value).toBe(value)
  })

  it('never cuts the beginning inside a surrogate pair', () => {
    const value = 'a'.repeat(PREVIEW_LENGTH - 1) + '😀' + 'b'.repeat(WHOLE_LIMIT)
    expect(preview(value)).toBe('a'.repeat(PREVIEW_LENGTH - 1))
    expect(preview(value.slice(1))).toBe(value.slice(1, PREVIEW_LENGTH + 1))
  })
})
