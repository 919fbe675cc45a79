// Page logic tests (tests/web), run in Node with the Svelte compiler for rune modules.
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';

const tests = fileURLToPath(new URL('../tests/web', import.meta.url));

export default defineConfig({
  plugins: [svelte()],
  resolve: { conditions: ['browser'] },
  server: { fs: { allow: ['..'] } },
  test: {
    dir: tests,
    include: ['**/*.test.ts'],
    environment: 'node',
    setupFiles: [`${tests}/setup.ts`],
  },
});
