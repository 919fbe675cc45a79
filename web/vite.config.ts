// Builds the page into one folder that the executable embeds. The start document gets one inline module
// script that imports the entry; the shell admits it by its hash, so nothing else inline can run.
import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

function inlineEntry(): Plugin {
  return {
    name: 'korvane-inline-entry',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        return html.replace(
          /<script type="module" crossorigin src="([^"]+)"><\/script>/,
          (_m, src: string) => `<script type="module">import ${JSON.stringify(src)};</script>`,
        );
      },
    },
  };
}

// The transport and the command client are modules of their own ("ipc-<hash>.js", "command-<hash>.js")
// with their exports kept, so tooling that drives the page (end-to-end tests) can import the very
// instances the page uses.
function clientChunk(): Plugin {
  return {
    name: 'korvane-client-chunk',
    apply: 'build',
    buildStart() {
      this.emitFile({ type: 'chunk', id: '/src/lib/ipc.ts', name: 'ipc', preserveSignature: 'exports-only' });
      this.emitFile({ type: 'chunk', id: '/src/lib/command.ts', name: 'command', preserveSignature: 'exports-only' });
    },
  };
}

// The page build's version stamp, read only by the page's own check for a newer build.
function versionFile(): Plugin {
  return {
    name: 'korvane-version-file',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: '_app/version.json',
        source: JSON.stringify({ version: String(Date.now()) }),
      });
    },
  };
}

export default defineConfig({
  plugins: [svelte(), inlineEntry(), versionFile(), clientChunk()],
  build: {
    assetsDir: '_app/immutable',
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
});
