import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  define: { __NIMRA_HOSTED_DOMAIN__: JSON.stringify('hf.space') },
  test: {
    root: '.',
    include: ['web/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
    setupFiles: ['web/test-setup.ts'],
    restoreMocks: true,
    // A view's first render in jsdom takes seconds on a loaded 2-core machine (the suite runs
    // beside the integration tests); the default 5 s then fails tests that wait for nothing.
    testTimeout: 20_000,
  },
});
