// The backend operations that the fake answers. Each area of the web application keeps its
// operations in a file of its own under routes/ (exporting `register(api)`); they are loaded in
// name order. Answers follow the response types that the web client expects.
import { readdirSync } from 'node:fs';

export function createState({ multiUser = false } = {}) {
  return {
    multiUser,
    sequence: 0,
    events: [],
    dotStatus: 'IDLE',
    emit: () => undefined,
  };
}

const routesDir = new URL('./routes/', import.meta.url);
const modules = await Promise.all(
  readdirSync(routesDir)
    .filter((name) => name.endsWith('.mjs'))
    .sort()
    .map((name) => import(new URL(name, routesDir).href)),
);

export function registerOperations(api) {
  for (const mod of modules) mod.register(api);
}
