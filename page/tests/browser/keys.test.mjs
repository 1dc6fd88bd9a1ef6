// Keyboard access and the view held in place, on the built page in Chromium.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { launch, openPage, pixels, saveScreenshot, startServer, waitFor } from './harness.mjs'

let server, origin, browser, decoder

before(async () => {
  ;({ server, origin } = await startServer())
  browser = await launch()
  decoder = await (await browser.newContext()).newPage()
})

after(async () => {
  await browser?.close()
  server?.close()
})

async function withEntries(values, options = {}) {
  const opened = await openPage(browser, origin, options)
  await opened.page.evaluate((values) => values.forEach((value) => window.__native.broadcast('text_changed', { value })), values)
  await waitFor(opened.page, (n) => document.querySelectorAll('textarea').length === n, values.length)
  return opened
}

// The texts of the cards shown, top first: those the filter leaves out take no room on the page.
const shownTexts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('textarea')]
      .filter((a) => {
        const tall = (e) => e.getBoundingClientRect().height > 0
        const left = a.closest('[aria-hidden]')
        // A card marked hidden must not be seen either.
        if (left && tall(a.closest('[role=row]')) && tall(a.closest('[role=rowgroup]'))) throw new Error(`"${a.value}" is left out but shown`)
        return !left
      })
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
      .map((a) => a.value),
  )

describe('selection ring', () => {
  it('is drawn around the newest card once the window has the focus, and follows the arrows', async () => {
    const { page, context } = await withEntries(['one', 'two', 'three'])
    const card = (text) => page.evaluate((text) => {
      const area = [...document.querySelectorAll('textarea')].find((a) => a.value === text)
      const box = area.closest('[role=row]').firstElementChild.getBoundingClientRect()
      return { left: box.left, top: box.top, bottom: box.bottom }
    }, text)
    const newest = await card('three')
    // Two pixels outside the card's left edge, half way down: the background, then the ring.
    const point = [Math.round(newest.left) - 2, Math.round((newest.top + newest.bottom) / 2)]
    const [plain] = await pixels(decoder, await page.screenshot(), [point])
    await page.evaluate(() => window.dispatchEvent(new Event('focus')))
    await waitFor(page, () => document.querySelectorAll('[aria-selected=true]').length === 1)
    const [ringed] = await pixels(decoder, await saveScreenshot(page, 'ring.png'), [point])
    const dark = (rgb) => rgb.every((c, i) => Math.abs(c - [0x31, 0x2e, 0x81][i]) <= 24)
    assert.ok(!dark(plain), `rgb(${plain}) before the focus`)
    assert.ok(dark(ringed), `rgb(${ringed}) with the ring`)
    await page.keyboard.press('ArrowDown')
    const two = await card('two')
    const [moved, left] = await pixels(decoder, await page.screenshot(), [[Math.round(two.left) - 2, Math.round((two.top + two.bottom) / 2)], point])
    assert.ok(dark(moved) && !dark(left), `rgb(${moved}), rgb(${left})`)
    await context.close()
  })
})

describe('filter field', () => {
  it('opens between the drag strip and the list, narrows the cards as typed, and Escape restores them', async () => {
    const { page, context } = await withEntries(['Crème brûlée', 'tea', 'creme fraiche', 'coffee'])
    await page.keyboard.type('CRE')
    await waitFor(page, () => document.activeElement?.tagName === 'INPUT' && document.activeElement.value === 'CRE')
    assert.deepEqual(await shownTexts(page), ['creme fraiche', 'Crème brûlée'])
    const boxes = await page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect().toJSON()
      return { strip: box(document.querySelector('[data-gleamboard-drag-region]')), field: box(document.querySelector('input')), list: box(document.querySelector('.container')) }
    })
    assert.ok(boxes.field.top >= boxes.strip.bottom && boxes.list.top >= boxes.field.bottom, JSON.stringify(boxes))
    await saveScreenshot(page, 'filter.png')
    await page.keyboard.press('Backspace')
    await page.keyboard.press('Backspace')
    assert.deepEqual(await shownTexts(page), ['coffee', 'creme fraiche', 'Crème brûlée'])
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Escape')
    await waitFor(page, () => !document.querySelector('input'))
    assert.deepEqual(await shownTexts(page), ['coffee', 'creme fraiche', 'tea', 'Crème brûlée'])
    assert.equal(await page.evaluate(() => document.querySelector('[aria-selected=true] textarea').value), 'creme fraiche')
    await context.close()
  })
  it("shows the lines of a text that hold the match, a long text's too, and their beginning again once the query is gone", async () => {
    const lines = Array.from({ length: 40 }, (_, i) => `line ${i}`).join('\n') + '\nthe Zebra line\n' + 'after\n'.repeat(5)
    const long = 'w '.repeat(40000) + '\nfar zebra here\n' + 'tail\n'.repeat(10)
    const { page, context } = await withEntries([lines, 'other', long])
    await page.keyboard.type('zebra')
    await waitFor(page, () => [...document.querySelectorAll('[role=row]')].filter((r) => !r.closest('[aria-hidden]')).length === 2)
    // Where the line with the match starts in each text area shown, against what the area shows:
    // measured on a copy of the area holding the text up to the match.
    const where = () => page.evaluate(() => [...document.querySelectorAll('textarea')].filter((a) => a.value.toLowerCase().includes('zebra')).map((a) => {
      const copy = a.cloneNode()
      a.after(copy)
      copy.value = a.value.slice(0, a.value.toLowerCase().indexOf('zebra'))
      const line = copy.scrollHeight
      copy.remove()
      return { top: a.scrollTop, line, bottom: a.scrollTop + a.clientHeight, shown: !a.closest('[aria-hidden]') }
    }))
    const seen = await where()
    // The long text's card showed only its beginning, without the match, before the query.
    assert.equal(seen.length, 2, JSON.stringify(seen))
    const [short, far] = seen
    assert.ok(short.shown && short.top > 0 && short.line > short.top && short.line <= short.bottom, JSON.stringify(seen))
    assert.ok(far.shown && far.top > 0, JSON.stringify(seen))
    await page.keyboard.press('Escape')
    await waitFor(page, () => !document.querySelector('input'))
    assert.equal(await page.evaluate(() => document.querySelector('textarea').scrollTop), 0)
    await context.close()
  })
})

describe('the view held in place', () => {
  const values = Array.from({ length: 20 }, (_, i) => `entry ${i}`)
  // The top of a card's text area on screen, as painted: between a change and the next frame the
  // page has not held it yet.
  const topOf = (page, text) => page.evaluate(async (text) => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    return [...document.querySelectorAll('textarea')].find((a) => a.value === text).getBoundingClientRect().top
  }, text)

  it('keeps the cards in view where they are when an entry or the notice arrives above them', async () => {
    const { page, context } = await withEntries(values)
    await page.evaluate(() => window.scrollTo(0, 1500))
    await waitFor(page, () => window.scrollY === 1500)
    // A card in the middle of the view, and the pointer on its copy button.
    const target = await page.evaluate(() => {
      const areas = [...document.querySelectorAll('textarea')]
      return areas.find((a) => Math.abs(a.getBoundingClientRect().top - 400) < 160).value
    })
    const before = await topOf(page, target)
    await page.evaluate(() => window.__native.broadcast('text_changed', { value: 'a new entry' }))
    await waitFor(page, () => document.querySelectorAll('textarea').length === 21)
    assert.equal(await topOf(page, target), before)

    // The target's own button: the new entry above it moved every index by one.
    const index = await page.evaluate((text) => [...document.querySelectorAll('textarea')].findIndex((a) => a.value === text), target)
    const button = page.locator('textarea + button').nth(index)
    await button.click()
    await waitFor(page, () => document.querySelector('[role="alert"]'))
    assert.equal(await topOf(page, target), before)
    // The notice goes after 3000 ms, and the card still stays.
    await waitFor(page, () => !document.querySelector('[role="alert"]'))
    assert.equal(await topOf(page, target), before)
    await context.close()
  })

  it('keeps the cards in view where they are among 3,000 entries as entries arrive', async () => {
    const many = Array.from({ length: 3000 }, (_, i) => `entry ${i}${i % 100 === 0 ? ' zebra' : ''}`)
    const { page, context } = await withEntries(many)
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2))
    await waitFor(page, () => window.scrollY > 1000)
    const target = await page.evaluate(() => {
      const areas = [...document.querySelectorAll('textarea')]
      return areas.find((a) => Math.abs(a.getBoundingClientRect().top - 400) < 160).value
    })
    const before = await topOf(page, target)
    for (let i = 0; i < 3; i++) {
      await page.evaluate((i) => window.__native.broadcast('text_changed', { value: `arrived ${i}` }), i)
      await waitFor(page, (n) => document.querySelectorAll('textarea').length === n, 3001 + i)
      assert.equal(await topOf(page, target), before)
    }
    await context.close()
  })

  it("among 3,000 entries, a query's first frame shows matches alone in the whole window", async () => {
    const many = Array.from({ length: 3000 }, (_, i) => `entry ${i}${i % 100 === 0 ? ' zebra' : ''}`)
    const { page, context } = await withEntries(many)
    const seen = await page.evaluate(async () => {
      ;(document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'z', bubbles: true, cancelable: true }))
      // The field comes in with the view's next update, before any frame.
      for (let i = 0; i < 5 && !document.querySelector('input'); i++) await Promise.resolve()
      // A row left out, or in a group left out whole, takes no room on the page.
      const inView = [...document.querySelectorAll('[role=row]')]
        .filter((row) => !row.closest('[aria-hidden]'))
        .map((row) => ({ box: row.getBoundingClientRect(), text: row.querySelector('textarea').value }))
        .filter(({ box }) => box.height > 0 && box.bottom > 0 && box.top < window.innerHeight)
      return { field: !!document.querySelector('input'), texts: inView.map((r) => r.text), lowest: Math.max(...inView.map((r) => r.box.bottom)) }
    })
    assert.ok(seen.field)
    assert.deepEqual(seen.texts.filter((t) => !t.includes('zebra')), [])
    assert.ok(seen.lowest >= 800, JSON.stringify(seen))
    await context.close()
  })

  it('at the top of the list, shows a new entry at the top', async () => {
    const { page, context } = await withEntries(values)
    const newest = await topOf(page, 'entry 19')
    await page.evaluate(() => window.__native.broadcast('text_changed', { value: 'newer still' }))
    await waitFor(page, () => document.querySelectorAll('textarea').length === 21)
    assert.equal(await page.evaluate(() => window.scrollY), 0)
    assert.equal(await topOf(page, 'newer still'), newest)
    await context.close()
  })
})
