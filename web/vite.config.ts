import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import { asciiScripts } from './build/asciiScripts';

// Both pages load their scripts as modules from /assets with absolute paths; the desktop
// shell serves the built files from inside the executable, so nothing may come from a CDN.
// The bridge and the provenance records form one chunk that both pages share. The in-browser
// model library of the browser fallback is a chunk of its own, loaded only when a run needs it.
const shared = ['/src/bridge/', '/src/provenance/', '/src/storage/'];

export default defineConfig({
  base: '/',
  plugins: [preact(), asciiScripts()],
  // Scripts in ASCII (see asciiScripts).
  esbuild: { charset: 'ascii' },
  worker: { format: 'es', plugins: () => [asciiScripts()] },
  build: {
    target: 'es2022',
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 8000,
    rollupOptions: {
      input: { main: 'index.html', popout: 'popout.html' },
      output: {
        manualChunks(id) {
          if (id.includes('/node_modules/@mlc-ai/web-llm/') || id.includes('/node_modules/loglevel/')) return 'webllm';
          if (shared.some((part) => id.includes(part))) return 'workPackageArtifacts';
          return undefined;
        },
      },
    },
  },
});
