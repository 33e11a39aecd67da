import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin, type Rollup } from 'vite';
import react from '@vitejs/plugin-react';

// One policy for the page's meta tag and the shell's app:// response header.
const policyFile = fileURLToPath(new URL('./config/policy.json', import.meta.url));
const policy = JSON.parse(readFileSync(policyFile, 'utf8')) as {
  hosted_domain: string;
  content_security_policy: string;
};

// The three font files keep their family name in the built asset's name.
const fontNames: Record<string, string> = {
  'manrope-latin-wght-normal.woff2': 'Manrope',
  'sora-latin-wght-normal.woff2': 'Sora',
  'jetbrains-mono-latin-wght-normal.woff2': 'JetBrainsMono',
};

function pagePolicy(): Plugin {
  return {
    name: 'nimra-page-policy',
    transformIndexHtml(html) {
      const out = html.replace('%NIMRA_CSP%', policy.content_security_policy);
      if (!out.includes(`content="${policy.content_security_policy}"`)) {
        throw new Error('index.html: the policy meta tag must carry config/policy.json exactly');
      }
      return out;
    },
  };
}

// Each kind of window loads its own view's module after the page's script has started. The
// shell serves a window's page with that module's scripts and stylesheets already asked for
// (index.<kind>.html, chosen by the window's label), so they load beside the page's script
// instead of after it. A plain browser gets index.html, which asks for them when it needs them.
const windowKinds = ['chat', 'dot', 'panel', 'dashboard', 'overlay'];

function windowPages(): Plugin {
  let outDir = '';
  return {
    name: 'nimra-window-pages',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir.startsWith('/') ? config.build.outDir : join(config.root, config.build.outDir);
    },
    writeBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((c): c is Rollup.OutputChunk => c.type === 'chunk');
      const byFile = new Map(chunks.map((c) => [c.fileName, c]));
      const entry = chunks.find((c) => c.isEntry);
      if (!entry) throw new Error('window pages: the build has no entry script');
      const page = readFileSync(join(outDir, 'index.html'), 'utf8');
      for (const kind of windowKinds) {
        const view = chunks.find((c) => c.isDynamicEntry && c.facadeModuleId?.endsWith(`/web/app/views/${kind}.tsx`));
        if (!view) throw new Error(`window pages: no module for the ${kind} window's view`);
        const scripts: string[] = [];
        const styles: string[] = [];
        const seen = new Set([entry.fileName]);
        const visit = (chunk: Rollup.OutputChunk) => {
          if (seen.has(chunk.fileName)) return;
          seen.add(chunk.fileName);
          for (const name of chunk.imports) visit(byFile.get(name)!);
          scripts.push(chunk.fileName);
          for (const css of chunk.viteMetadata?.importedCss ?? []) if (!styles.includes(css)) styles.push(css);
        };
        visit(view);
        const links = [
          ...scripts.map((f) => `    <link rel="modulepreload" crossorigin href="/${f}">`),
          ...styles.map((f) => `    <link rel="stylesheet" crossorigin href="/${f}">`),
        ].join('\n');
        if (!/\s*<\/head>/.test(page)) throw new Error('window pages: index.html has no </head>');
        writeFileSync(join(outDir, `index.${kind}.html`), page.replace(/\s*<\/head>/, `\n${links}\n  </head>`));
      }
    },
  };
}

export default defineConfig({
  root: 'web',
  base: '/',
  plugins: [react({ jsxImportSource: 'nimra-jsx' }), pagePolicy(), windowPages()],
  // Elements are compiled against web/jsx-runtime.ts (see there why); the development server's
  // runtime stays React's own.
  resolve: {
    alias: {
      'nimra-jsx/jsx-runtime': fileURLToPath(new URL('./web/jsx-runtime.ts', import.meta.url)),
      'nimra-jsx/jsx-dev-runtime': 'react/jsx-dev-runtime',
    },
  },
  define: {
    __NIMRA_HOSTED_DOMAIN__: JSON.stringify(policy.hosted_domain),
  },
  build: {
    outDir: process.env.NIMRA_WEB_OUT ?? '../dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        assetFileNames: (asset) => {
          const original = (asset.originalFileNames ?? []).map((p) => p.split('/').pop() ?? '');
          const font = original.map((n) => fontNames[n]).find(Boolean);
          return font ? `assets/${font}-[hash][extname]` : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
});
