import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from './App';

describe('App', () => {
  it('names the window from the hash route', () => {
    window.location.hash = '#/dashboard';
    render(<App />);
    expect(screen.getByText('dashboard')).toBeTruthy();
  });
});
