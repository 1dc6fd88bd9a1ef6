// An image entry is drawn at most 100 pixels high and as wide as its card, yet the webview keeps
// a decoded bitmap of an image's full size for as long as it is shown: 33 MB for a 4K
// screenshot, per entry. A large image is therefore shown through a copy of the size it is drawn
// at, made once; the entry's own value, the data URL, stays as it is.

// Whether scaled copies can be made here at all; where they cannot, images are shown as they are.
export function canScale(): boolean {
  return typeof Image === 'function' && typeof document !== 'undefined' && typeof URL.createObjectURL === 'function'
}

// The source to show for `dataUrl` in a box of at most `maxWidth` x `maxHeight` CSS pixels: an
// object URL of a scaled copy (the caller revokes it), or the data URL itself when the image is
// no larger than the box or cannot be scaled here.
export async function thumbnailSource(dataUrl: string, maxWidth: number, maxHeight: number): Promise<string> {
  if (!canScale() || !(maxWidth > 0)) return dataUrl
  // Decoded by an image element rather than createImageBitmap: in WebKitGTK that takes a 4K
  // screenshot in a third of the time. The full-size bitmap lives only until the copy is drawn.
  const full = new Image()
  let fullUrl: string | undefined
  try {
    fullUrl = URL.createObjectURL(blobOf(dataUrl))
    full.src = fullUrl
    await full.decode()
    const scale = Math.min(maxWidth / full.naturalWidth, maxHeight / full.naturalHeight)
    if (!(scale < 1)) return dataUrl
    const ratio = Math.max(1, window.devicePixelRatio || 1)
    const canvas = document.createElement('canvas')
    // Drawn at `scale` in CSS pixels, so the copy has that size in device pixels times the ratio;
    // the style's maximum height and width bring it back to the same box.
    canvas.width = Math.max(1, Math.round(full.naturalWidth * scale * ratio))
    canvas.height = Math.max(1, Math.round(full.naturalHeight * scale * ratio))
    const context = canvas.getContext('2d')
    if (!context) return dataUrl
    context.imageSmoothingQuality = 'high'
    context.drawImage(full, 0, 0, canvas.width, canvas.height)
    release(full, fullUrl)
    fullUrl = undefined
    const small = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'))
    canvas.width = canvas.height = 0
    return small ? URL.createObjectURL(small) : dataUrl
  } catch {
    // Undecodable data: shown as the data URL, which the webview draws as a broken image.
    return dataUrl
  } finally {
    if (fullUrl) release(full, fullUrl)
  }
}

// Decoded here rather than fetched: the webview reports every load, its whole address included, to
// the program's main process, where parsing a data URL of a screenshot holds its main loop (and
// the clipboard's reads) for a while; a restored history does that for every image at once.
function blobOf(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(',')
  const header = dataUrl.slice(5, comma)
  if (comma < 0 || !dataUrl.startsWith('data:') || !header.endsWith(';base64')) throw new Error('not a Base64 data URL')
  const binary = atob(dataUrl.slice(comma + 1))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return new Blob([bytes], { type: header.slice(0, -';base64'.length) })
}

function release(image: HTMLImageElement, url: string): void {
  image.removeAttribute('src')
  URL.revokeObjectURL(url)
}
