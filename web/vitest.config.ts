import { defineConfig } from 'vitest/config';

// The pure logic of the interface; the real window is covered by the end-to-end tests.
export default defineConfig({
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
    // CI machines are shared and busy: a deadline only ends a test that is stuck, never a slow one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
