import { defineConfig } from 'vitest/config';

// The pure logic of the interface; the real window is covered by the end-to-end tests.
export default defineConfig({
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
  },
});
