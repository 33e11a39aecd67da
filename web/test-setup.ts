import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

afterEach(() => cleanup());

// jsdom has no canvas: answer "no context" as it does, without its not-implemented report.
HTMLCanvasElement.prototype.getContext = () => null;
