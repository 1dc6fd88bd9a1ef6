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
  it('comes back whole and in order, and the page does not move as the entries out of sight are laid out', async () => {
    const date = Date.UTC(2026, 0, 2, 3, 4, 5)
    const journal = Array.from({ length: 3000 }, (_, i) => ({ type: 1, date: date + i * 1000, value: `entry ${i} ${'word '.repeat(i % 23)}` }))
    const { page, context } = await openPage(browser, origin, { journal })
    await waitFor(page, () => document.querySelectorAll('textarea').length === 3000)
    const view = () =>
      page.evaluate(() => {
        const newest = document.querySelectorAll('[role=row]')[2999].getBoundingClientRect()
        return { height: document.documentElement.scrollHeight, newestTop: newest.top, newestHeight: newest.height }
      })
    const first = await view()
    // Every entry laid out in the end.
    await waitFor(page, () => ![...document.querySelectorAll('[role=rowgroup]')].some((g) => g.style.contentVisibility))
    assert.deepEqual(await view(), first)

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
