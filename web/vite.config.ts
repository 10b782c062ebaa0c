import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// Both pages load their scripts as modules from /assets with absolute paths; the desktop
// shell serves the built files from inside the executable, so nothing may come from a CDN.
export default defineConfig({
  base: '/',
  plugins: [preact()],
  build: {
    target: 'es2022',
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { main: 'index.html', popout: 'popout.html' },
    },
  },
});
