import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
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

export default defineConfig({
  root: 'web',
  base: '/',
  plugins: [react({ jsxImportSource: 'nimra-jsx' }), pagePolicy()],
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
