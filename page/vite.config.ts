import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  build: {
    // The native side embeds whatever lands here; keep it to the page's own files.
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // Keeps min-width media queries rather than the newer range syntax.
    cssTarget: ['safari14'],
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts'],
  },
})
