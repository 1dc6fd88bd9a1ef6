import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readdir, readFile } from 'node:fs/promises'
import { join, relative } from 'node:path'
import { distDir, launch, openPage, pixels, saveScreenshot, startServer, waitFor } from './harness.mjs'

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

async function listFiles(dir) {
  const out = []
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) out.push(...(await listFiles(path)))
    else out.push(relative(distDir, path))
  }
  return out.sort()
}

describe('built page', () => {
  it('is five files whose document links the two assets in order', async () => {
    const files = await listFiles(distDir)
    assert.equal(files.length, 5, files.join(', '))
    const js = files.find((f) => /^assets\/index-[\w-]+\.js$/.test(f))
    const css = files.find((f) => /^assets\/index-[\w-]+\.css$/.test(f))
    assert.ok(js && css, files.join(', '))
    assert.deepEqual(files.filter((f) => f !== js && f !== css), ['icon.svg', 'index.html', 'logo.svg'])

    const html = await readFile(join(distDir, 'index.html'), 'utf8')
    assert.match(html, /^<!doctype html>\s*<html lang="en">/i)
    const head = html.match(/<head>([\s\S]*)<\/head>/)[1].trim().split(/\s*\n\s*/)
    assert.deepEqual(head, [
      '<meta charset="UTF-8" />',
      '<link rel="icon" type="image/svg+xml" href="/icon.svg" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      '<title>BoardGleam</title>',
      `<script type="module" crossorigin src="/${js}"></script>`,
      `<link rel="stylesheet" crossorigin href="/${css}">`,
    ])
    assert.match(html, /<body>\s*<div id="app"><\/div>\s*<\/body>/)

    const logo = await readFile(join(distDir, 'logo.svg'), 'utf8')
    assert.match(logo, /viewBox="0 0 206 231"/)
  })

  it('mounts with nothing fetched from anywhere but its own origin', async () => {
    const { page, context, requests, logs } = await openPage(browser, origin, { text: 'hello' })
    await waitFor(page, () => document.querySelectorAll('textarea').length === 1)
    assert.equal(await page.locator('[data-gleamboard-drag-region]').evaluate((e) => e.getBoundingClientRect().height), 30)
    const foreign = requests.filter((url) => !url.startsWith(origin + '/') && !url.startsWith('data:'))
    assert.deepEqual(foreign, [])
    assert.deepEqual(logs.filter((l) => l.type === 'error'), [])
    await context.close()
  })
})

describe('layout', () => {
  for (const [width, expected] of [[639, 639], [700, 640], [1023, 768], [1024, 1024], [1280, 1280]]) {
    it(`the list container is ${expected} px wide on a ${width} px page`, async () => {
      const { page, context } = await openPage(browser, origin, { width })
      const box = await page.locator('.container').evaluate((e) => e.getBoundingClientRect().toJSON())
      assert.equal(box.width, expected)
      assert.equal(box.left, 0)
      await context.close()
    })
  }

  for (const [width, pill] of [[1023, false], [1024, true]]) {
    it(`the banner is ${pill ? 'a centred pill' : 'a full-width bar'} at ${width} px`, async () => {
      const { page, context } = await openPage(browser, origin, { width, text: 'copy me' })
      await page.locator('textarea + button').click()
      // Measured in the same turn that sees the banner, since it goes away after 3000 ms.
      const m = await waitFor(page, () => {
        const bar = document.querySelector('[role="alert"]')
        if (!bar) return null
        const band = bar.parentElement.getBoundingClientRect()
        const box = bar.getBoundingClientRect()
        const style = getComputedStyle(bar)
        return { band: band.toJSON(), box: box.toJSON(), radius: style.borderRadius, display: style.display, page: document.documentElement.clientWidth }
      })
      if (pill) await saveScreenshot(page, 'banner-1024.png')
      if (pill) {
        assert.equal(m.display, 'inline-flex')
        assert.equal(m.radius, '9999px')
        assert.ok(m.box.width < m.page - 32, `bar ${m.box.width} px on a ${m.page} px page`)
        assert.ok(Math.abs(m.box.left + m.box.width / 2 - m.page / 2) <= 1, JSON.stringify(m.box))
      } else {
        assert.equal(m.display, 'flex')
        assert.equal(m.radius, '0px')
        assert.equal(m.box.left, 0)
        assert.equal(m.box.width, m.page)
      }
      assert.equal(m.band.width, m.page)
      await context.close()
    })
  }

  it('shows the newest entry at the top, each card above its date line', async () => {
    const { page, context } = await openPage(browser, origin)
    await page.evaluate(() => ['A', 'B', 'C'].forEach((value) => window.__native.broadcast('text_changed', { value })))
    const tops = await waitFor(page, () => {
      const areas = [...document.querySelectorAll('textarea')]
      if (areas.length !== 3) return null
      return areas.map((a) => ({ value: a.value, card: a.getBoundingClientRect().top, date: a.closest('[role=row]').lastElementChild.getBoundingClientRect().top }))
    })
    const shown = [...tops].sort((a, b) => a.card - b.card).map((t) => t.value)
    assert.deepEqual(shown, ['C', 'B', 'A'])
    for (const t of tops) assert.ok(t.date > t.card)
    await context.close()
  })

  it('puts the copy button 0.25rem inside the top right corner of its card\'s content, with its 16 by 16 clipboard-check icon in white', async () => {
    const { page, context } = await openPage(browser, origin, { text: 'copy me' })
    const m = await waitFor(page, () => {
      const button = document.querySelector('textarea + button')
      if (!button) return null
      const style = getComputedStyle(button)
      const icon = decodeURIComponent(style.backgroundImage)
      const card = button.parentElement
      const box = card.getBoundingClientRect()
      const padding = getComputedStyle(card)
      return {
        button: button.getBoundingClientRect().toJSON(),
        content: { top: box.top + parseFloat(padding.paddingTop), right: box.right - parseFloat(padding.paddingRight) },
        // A masked box would be a layer of its own in every card.
        mask: style.webkitMaskImage || style.maskImage,
        icon: [style.backgroundSize, style.backgroundPosition, style.backgroundRepeat, icon.match(/<svg [^>]*fill='white'/) !== null],
        paths: icon.match(/<path /g)?.length,
        evenOdd: icon.match(/<path fill-rule='evenodd'/g)?.length,
      }
    })
    assert.deepEqual([m.button.width, m.button.height], [24, 24])
    assert.equal(m.button.top - m.content.top, 4)
    assert.equal(m.content.right - m.button.right, 4)
    assert.deepEqual(m.icon, ['16px 16px', '50% 50%', 'no-repeat', true])
    assert.equal(m.mask, 'none')
    assert.deepEqual([m.paths, m.evenOdd], [3, 1])
    await context.close()
  })

  for (const [size, expected] of [
    [{ width: 60, height: 300 }, { width: 20, height: 100 }],
    [{ width: 40, height: 30 }, { width: 40, height: 30 }],
  ]) {
    it(`a ${size.width}x${size.height} image is shown ${expected.width}x${expected.height} at the left of its card's content`, async () => {
      const { page, context } = await openPage(browser, origin, { image: size })
      const box = await waitFor(page, () => {
        const img = document.querySelector('img.paste-image')
        return img?.complete && img.naturalWidth
          ? { ...img.getBoundingClientRect().toJSON(), content: img.parentElement.getBoundingClientRect().left + parseFloat(getComputedStyle(img.parentElement).paddingLeft), natural: [img.naturalWidth, img.naturalHeight] }
          : null
      })
      // A picture larger than its box is shown through a copy of the size it is drawn at.
      assert.deepEqual(box.natural, [expected.width, expected.height])
      assert.equal(Math.round(box.height), expected.height)
      assert.equal(Math.round(box.width), expected.width)
      assert.equal(box.left, box.content)
      await context.close()
    })
  }
})

describe('background', () => {
  const stops = { left: [0x63, 0x66, 0xf1], middle: [0xa8, 0x55, 0xf7], right: [0xec, 0x48, 0x99] }
  const close = (got, want) => got.every((c, i) => Math.abs(c - want[i]) <= 8)

  async function sampleRows(page, png, rows) {
    const width = await page.evaluate(() => document.documentElement.clientWidth)
    const xs = { left: 0, middle: Math.floor(width / 2), right: width - 1 }
    const points = rows.flatMap((y) => Object.values(xs).map((x) => [x, y]))
    const got = await pixels(decoder, png, points)
    const names = Object.keys(xs)
    got.forEach((rgb, i) => {
      const name = names[i % 3]
      assert.ok(close(rgb, stops[name]), `${name} edge at y=${points[i][1]}: rgb(${rgb}) instead of rgb(${stops[name]})`)
    })
  }

  it('is the same left-to-right gradient on an empty page', async () => {
    const { page, context } = await openPage(browser, origin, { width: 600, height: 800 })
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), 'rgba(0, 0, 0, 0)')
    const png = await saveScreenshot(page, 'empty.png')
    await sampleRows(page, png, [200, 500, 790])
    await context.close()
  })

  it('is the same gradient on a long page scrolled to its end', async () => {
    const { page, context } = await openPage(browser, origin, { width: 600, height: 800 })
    await page.evaluate(() => {
      for (let i = 0; i < 30; i++) window.__native.broadcast('text_changed', { value: `entry ${i}\n`.repeat(6) })
    })
    await waitFor(page, () => document.querySelectorAll('textarea').length === 30)
    const height = await page.evaluate(() => {
      window.scrollTo(0, document.documentElement.scrollHeight)
      return document.documentElement.scrollHeight
    })
    assert.ok(height > 3 * 800, `page is only ${height} px high`)
    await waitFor(page, () => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1)
    const png = await saveScreenshot(page, 'long-scrolled.png')
    // The bottom padding of the list leaves the last rows of the page uncovered.
    await sampleRows(page, png, [760, 790])
    await context.close()
  })
})

describe('copy-back', () => {
  it('a refused write shows no banner and reaches the console', async () => {
    const failure = 'Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false'
    const { page, context, logs } = await openPage(browser, origin, { text: 'x', writeFailure: failure })
    await page.locator('textarea + button').click()
    await waitFor(page, () => window.__native.writes().length === 1)
    const deadline = Date.now() + 15_000
    while (!logs.some((l) => l.type === 'error' && l.text.includes(failure))) {
      assert.ok(Date.now() < deadline, JSON.stringify(logs))
      await page.waitForTimeout(50)
    }
    assert.equal(await page.locator('[role="alert"]').count(), 0)
    await context.close()
  })
})

describe('a text of megabytes', () => {
  // 250,000 numbered lines that never wrap, so the line at the top of the view can be told from
  // the text area's scroll offset; and one line of 2 MB that wraps on every row.
  const texts = {
    lines: () => Array.from({ length: 250_000 }, (_, i) => `line ${String(i).padStart(7, '0')}`).join('\n'),
    'one line': () => 'the beginning ' + 'y'.repeat(2 * 1024 * 1024) + ' the end',
  }

  async function open(kind) {
    const opened = await openPage(browser, origin, { width: 600, height: 800 })
    await opened.page.evaluate((source) => {
      window.__text = new Function(`return (${source})()`)()
      window.__native.broadcast('text_changed', { value: window.__text })
    }, texts[kind].toString())
    await waitFor(opened.page, () => document.querySelectorAll('textarea').length === 1)
    await opened.page.locator('textarea').click()
    return opened
  }

  // The number of the line at the top of the view, and where the text area stands.
  const view = () => {
    const area = document.querySelector('textarea')
    const first = Number(area.value.slice(5, 12))
    const row = parseFloat(getComputedStyle(area).lineHeight)
    return {
      top: first + Math.floor(area.scrollTop / row),
      first,
      length: area.value.length,
      atBottom: area.scrollTop + area.clientHeight >= area.scrollHeight - 1,
      atTop: area.scrollTop === 0,
      start: area.value.slice(0, 14),
      end: area.value.slice(-12),
    }
  }
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))

  for (const kind of Object.keys(texts)) {
    it(`${kind}: dragging the scroll bar to the bottom again and again reaches the last character`, async () => {
      const { page, context } = await open(kind)
      const last = await page.evaluate(() => window.__text.slice(-12))
      for (let moves = 0; ; moves++) {
        const state = await page.evaluate(async () => {
          const area = document.querySelector('textarea')
          area.scrollTop = area.scrollHeight
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
          return { length: area.value.length, end: area.value.slice(-12), bottom: area.scrollTop + area.clientHeight >= area.scrollHeight - 1 }
        })
        assert.ok(state.length <= 256 * 1024, `${state.length} units laid out`)
        if (state.end === last && state.bottom) break
        assert.ok(moves < 500, `still not at the end after ${moves} moves`)
      }
      await context.close()
    })
  }

  it('keeps the same line in view whenever the window moves, scrolled by the bar or the wheel', async () => {
    const { page, context } = await open('lines')
    let moved = 0
    for (let i = 0; moved < 3; i++) {
      const [before, after] = await page.evaluate(async ({ view, frames }) => {
        const look = new Function(`return (${view})()`)
        const area = document.querySelector('textarea')
        area.scrollTop = area.scrollHeight - area.clientHeight
        const before = look()
        await new Function(`return (${frames})()`)()
        return [before, look()]
      }, { view: view.toString(), frames: frames.toString() })
      assert.equal(after.top, before.top)
      if (after.first !== before.first) moved++
      assert.ok(i < 10)
    }
    // Back up with the wheel, across at least one move of the window.
    const box = await page.locator('textarea').boundingBox()
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    let state = await page.evaluate(view)
    const from = state.first
    for (let i = 0; state.first === from || i < 3; i++) {
      await page.mouse.wheel(0, -2400)
      const next = await waitFor(page, ({ source, top }) => {
        const now = new Function(`return (${source})()`)()
        return now.top < top && now
      }, { source: view.toString(), top: state.top })
      // A wheel step of 2400 pixels is 100 rows; a move of the window adds nothing to it.
      assert.ok(state.top - next.top <= 100, `from line ${state.top} to ${next.top}`)
      state = next
      assert.ok(i < 2000)
    }
    await context.close()
  })

  it('a selection dragged on past a move of the window copies from where it started', async () => {
    const { page, context } = await open('lines')
    const top = await page.evaluate(async ({ view, frames }) => {
      const area = document.querySelector('textarea')
      area.scrollTop = area.scrollHeight - area.clientHeight - 600
      await new Function(`return (${frames})()`)()
      return new Function(`return (${view})()`)()
    }, { view: view.toString(), frames: frames.toString() })
    const box = await page.locator('textarea').boundingBox()
    await page.mouse.move(box.x + 20, box.y + 10)
    await page.mouse.down()
    await page.mouse.move(box.x + 20, box.y + box.height + 200, { steps: 5 })
    // Held below the text area, the pointer scrolls it on until the window has moved past the line
    // where the selection started, and on further.
    const moved = await waitFor(page, (line) => {
      const area = document.querySelector('textarea')
      return Number(area.value.slice(5, 12)) > line && area.selectionEnd
    }, top.top)
    await waitFor(page, (moved) => document.querySelector('textarea').selectionEnd > moved + 10 * 13, moved)
    await page.mouse.up()
    await page.evaluate(() => {
      window.__copies = []
      document.addEventListener('copy', (e) => window.__copies.push(e.clipboardData.getData('text/plain')))
    })
    await page.keyboard.press('Control+c')
    const got = await waitFor(page, () => {
      if (window.__copies.length === 0) return null
      const copied = window.__copies[0]
      const area = document.querySelector('textarea')
      return { at: window.__text.indexOf(copied), length: copied.length, end: Number(area.value.slice(5, 12)) * 13 + area.selectionEnd }
    })
    // From the line the pointer was pressed on to where the selection ends now, in the next window.
    assert.equal(Math.floor(got.at / 13), top.top)
    assert.equal(got.at + got.length, got.end)
    await context.close()
  })

  it('a click, the wheel past a move of the window, and a Shift+click select from the first click', async () => {
    const { page, context } = await open('lines')
    const area = page.locator('textarea')
    await area.click({ position: { x: 10, y: 10 } })
    const caret = await page.evaluate(() => document.querySelector('textarea').selectionStart)
    const box = await area.boundingBox()
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    // On with the wheel until the window no longer holds the line clicked on.
    for (let i = 0; ; i++) {
      await page.mouse.wheel(0, 2400)
      if (await page.evaluate((caret) => Number(document.querySelector('textarea').value.slice(5, 12)) * 13 > caret, caret)) break
      assert.ok(i < 2000)
    }
    await page.evaluate(() => {
      window.__copies = []
      document.addEventListener('copy', (e) => window.__copies.push(e.clipboardData.getData('text/plain')))
    })
    // A second Shift+click moves the end of that selection again.
    for (const y of [60, 30]) {
      await area.click({ position: { x: 10, y }, modifiers: ['Shift'] })
      await page.keyboard.press('Control+c')
      const got = await waitFor(page, () => {
        const copied = window.__copies.shift()
        if (copied === undefined) return null
        const area = document.querySelector('textarea')
        return { at: window.__text.indexOf(copied), length: copied.length, end: Number(area.value.slice(5, 12)) * 13 + area.selectionEnd }
      })
      assert.equal(got.at, caret)
      assert.equal(got.at + got.length, got.end)
    }
    await context.close()
  })

  it('Ctrl+End and Ctrl+Home reach the last and the first line; select-all and copy take every line', async () => {
    const { page, context } = await open('lines')
    await page.keyboard.press('Control+End')
    let state = await waitFor(page, (source) => {
      const now = new Function(`return (${source})()`)()
      return now.end === `line ${String(249_999).padStart(7, '0')}` && now.atBottom && now
    }, view.toString())
    assert.ok(state.length <= 256 * 1024)
    await page.keyboard.press('Control+Home')
    state = await waitFor(page, (source) => {
      const now = new Function(`return (${source})()`)()
      return now.start === 'line 0000000\nl' && now.atTop && now
    }, view.toString())

    await page.evaluate(() => {
      window.__copies = []
      document.addEventListener('copy', (e) => window.__copies.push({ same: e.clipboardData.getData('text/plain') === window.__text, taken: e.defaultPrevented }))
    })
    await page.keyboard.press('Control+End')
    await page.keyboard.press('Control+a')
    await page.keyboard.press('Control+c')
    assert.deepEqual(await waitFor(page, () => window.__copies.length > 0 && window.__copies), [{ same: true, taken: true }])
    await context.close()
  })
})
