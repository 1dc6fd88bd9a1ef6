// Serves the built page on 127.0.0.1 and runs it in Debian's Chromium with the stand-in for the
// native side (../fake-native.js), so the real bundle and style sheet can be measured.
import { createServer } from 'node:http'
import { readFile, mkdir } from 'node:fs/promises'
import { existsSync } from 'node:fs'
import { extname, join, normalize, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { FakeNative } from '../fake-native.js'

export const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
export const distDir = join(pageDir, 'dist')
export const resultsDir = join(pageDir, 'test-results')

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }

export async function startServer() {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('page/dist is missing: run `npm run build` first')
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname))
    const file = join(distDir, path === '/' ? 'index.html' : path)
    if (!file.startsWith(distDir)) return res.writeHead(403).end()
    try {
      const body = await readFile(file)
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { server, origin: `http://127.0.0.1:${server.address().port}` }
}

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
    ],
  })
}

// Runs in the page before its script, after the fake's class: the native side the unit tests fake
// too, holding the clipboard the test asks for; an image is drawn at the size asked for.
function installFake(options) {
  const native = new FakeNative().install()
  native.text = options.text ?? null
  native.writeFailure = options.writeFailure ?? null
  // The history a page whose process ended gets back.
  native.journal = options.journal ?? []
  if (options.image) {
    const canvas = document.createElement('canvas')
    canvas.width = options.image.width
    canvas.height = options.image.height
    const ctx = canvas.getContext('2d')
    ctx.fillStyle = '#10b981'
    ctx.fillRect(0, 0, canvas.width, canvas.height)
    native.image = canvas.toDataURL('image/png').replace('data:image/png;base64,', '').replace(/=+$/, '')
  }
  window.__native = native
}

// Opens the page at the given size; resolves once both listeners are registered.
// `init`: a function run in the page before its script.
export async function openPage(browser, origin, { width = 600, height = 800, init, ...stub } = {}) {
  const context = await browser.newContext({ viewport: { width, height } })
  const page = await context.newPage()
  const requests = []
  const logs = []
  page.on('request', (r) => requests.push(r.url()))
  page.on('console', (m) => logs.push({ type: m.type(), text: m.text() }))
  // The class's own source: it refers to nothing outside itself.
  await page.addInitScript({ content: `${FakeNative}\n;(${installFake})(${JSON.stringify(stub)})` })
  if (init) await page.addInitScript(init)
  await page.goto(origin + '/')
  await page.waitForFunction(() => window.__native.listeners.length === 2, null, { timeout: 15_000 })
  return { page, context, requests, logs }
}

export const waitFor = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 15_000, polling: 50 }).then((h) => h.jsonValue())

// Reads pixels out of a screenshot by drawing it on a canvas in a blank page.
export async function pixels(decoder, png, points) {
  return decoder.evaluate(
    async ({ data, points }) => {
      const img = new Image()
      img.src = 'data:image/png;base64,' + data
      await img.decode()
      const canvas = document.createElement('canvas')
      canvas.width = img.width
      canvas.height = img.height
      const ctx = canvas.getContext('2d')
      ctx.drawImage(img, 0, 0)
      return points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)))
    },
    { data: png.toString('base64'), points },
  )
}

export async function saveScreenshot(page, name) {
  await mkdir(resultsDir, { recursive: true })
  return page.screenshot({ path: join(resultsDir, name) })
}
