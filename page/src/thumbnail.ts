// An image entry is drawn at most 100 pixels high and as wide as its card, yet the webview keeps
// a decoded bitmap of an image's full size for as long as it is shown: 33 MB for a 4K
// screenshot, per entry. A large image is therefore shown through a copy of the size it is drawn
// at, made once; the entry's own value, the data URL, stays as it is.

// Whether scaled copies can be made here at all; where they cannot, images are shown as they are.
export function canScale(): boolean {
  return typeof createImageBitmap === 'function' && typeof document !== 'undefined' && typeof URL.createObjectURL === 'function'
}

// The source to show for `dataUrl` in a box of at most `maxWidth` x `maxHeight` CSS pixels: an
// object URL of a scaled copy (the caller revokes it), or the data URL itself when the image is
// no larger than the box or cannot be scaled here.
export async function thumbnailSource(dataUrl: string, maxWidth: number, maxHeight: number): Promise<string> {
  if (!canScale() || !(maxWidth > 0)) return dataUrl
  let bitmap: ImageBitmap | undefined
  try {
    const blob = await (await fetch(dataUrl)).blob()
    bitmap = await createImageBitmap(blob)
    const scale = Math.min(maxWidth / bitmap.width, maxHeight / bitmap.height)
    if (!(scale < 1)) return dataUrl
    const ratio = Math.max(1, window.devicePixelRatio || 1)
    const canvas = document.createElement('canvas')
    // Drawn at `scale` in CSS pixels, so the copy has that size in device pixels times the ratio;
    // the style's maximum height and width bring it back to the same box.
    canvas.width = Math.max(1, Math.round(bitmap.width * scale * ratio))
    canvas.height = Math.max(1, Math.round(bitmap.height * scale * ratio))
    const context = canvas.getContext('2d')
    if (!context) return dataUrl
    context.imageSmoothingQuality = 'high'
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height)
    bitmap.close()
    bitmap = undefined
    const small = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'))
    canvas.width = canvas.height = 0
    return small ? URL.createObjectURL(small) : dataUrl
  } catch {
    // Undecodable data: shown as the data URL, which the webview draws as a broken image.
    return dataUrl
  } finally {
    bitmap?.close()
  }
}
