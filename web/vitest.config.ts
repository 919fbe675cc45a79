// Page logic tests live under tests/web/ beside the other test suites.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    root: '..',
    include: ['tests/web/**/*.test.ts'],
    environment: 'node',
  },
});
