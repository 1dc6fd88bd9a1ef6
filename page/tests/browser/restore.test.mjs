// A history given back to a page whose process ended, on the built page in Chromium.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { launch, openPage, startServer, waitFor } from './harness.mjs'

let server, origin, browser

before(async () => {
  ;({ server, origin } = await startServer())
  browser = await launch()
})

after(async () => {
  await browser?.close()
  server?.close()
})

describe('a restored history of 3,000 texts', () => {
  it('comes back whole and in order, the newest first, with the view held where it is', async () => {
    const date = Date.UTC(2026, 0, 2, 3, 4, 5)
    const journal = Array.from({ length: 3000 }, (_, i) => ({ type: 1, date: date + i * 1000, value: `entry ${i} ${'word '.repeat(i % 23)}` }))
    // What each frame shows from the first entry on: the newest entry's box, and how many are in the page.
    const init = () => {
      window.__frames = []
      const look = () => {
        const rows = document.querySelectorAll('[role=row]')
        if (rows.length > 0) {
          const newest = rows[rows.length - 1]
          const box = newest.getBoundingClientRect()
          window.__frames.push({ rows: rows.length, newest: newest.querySelector('textarea').value, top: box.top, height: box.height, scrolled: window.scrollY })
        }
        if (rows.length < 3000) requestAnimationFrame(look)
      }
      requestAnimationFrame(look)
    }
    const { page, context } = await openPage(browser, origin, { journal, init })
    await waitFor(page, () => document.querySelectorAll('textarea').length === 3000)
    const frames = await waitFor(page, () => window.__frames.at(-1)?.rows === 3000 && window.__frames)
    // The newest entries first, then the rest below them, with nothing in view moved.
    assert.ok(frames[0].rows < 3000, `the first frame drew ${frames[0].rows} entries`)
    const views = frames.map(({ rows, ...view }) => view)
    assert.equal(views[0].newest, journal[2999].value)
    for (const view of views) assert.deepEqual(view, views[0])

    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('[role=row]')].map((r) => [r.querySelector('textarea').value, r.lastElementChild.textContent]))
    assert.deepEqual(rows.map(([text]) => text), journal.map((e) => e.value))
    assert.deepEqual(rows.map(([, shown]) => shown), journal.map((e) => String(new Date(e.date))))
    // The oldest entry is at the page's end, drawn.
    const oldest = await page.evaluate(() => {
      window.scrollTo(0, document.documentElement.scrollHeight)
      const area = document.querySelectorAll('textarea')[0].getBoundingClientRect()
      return { visible: area.top >= 0 && area.bottom <= window.innerHeight, height: area.height }
    })
    assert.deepEqual(oldest, { visible: true, height: oldest.height })
    assert.ok(oldest.height > 0)
    await context.close()
  })
})
