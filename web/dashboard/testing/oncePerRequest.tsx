// The shape the "once per request" tests share: a control whose request goes out once however
// often it is pressed (or its field's Enter is) while that request is out, which is off
// meanwhile and on again once the request has succeeded or failed.
import { fireEvent, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import type { MockInstance } from 'vitest';
import { describe, expect, it, vi } from 'vitest';
import { api } from '../../core/api';
import { deferred, flush } from './helpers';

export interface OncePerRequest {
  view: () => ReactElement;
  request: keyof typeof api;
  /** The control that sends the request. */
  control: () => HTMLButtonElement;
  /** What the control needs filled in first, and again once it has been answered. */
  fill?: () => void;
  /** A second way to send it: Enter in its field. */
  enter?: () => void;
  /** Checked once the first request is out. */
  meanwhile?: (request: MockInstance) => void;
}

// The client's requests, as one kind of function to spy on.
const requests = api as unknown as Record<string, () => unknown>;

/** "<case> <does> once per request", for each case. */
export function describeOncePerRequest(does: string, cases: [string, OncePerRequest][]): void {
  describe.each(cases)(`%s ${does} once per request`, (_name, c) => {
    it.each(['succeeds', 'fails'])('is off while its request is out and on again once it %s', async (outcome) => {
      const answer = deferred();
      const request = vi.spyOn(requests, c.request).mockReturnValue(answer.promise);
      render(c.view());
      await flush();
      c.fill?.();
      fireEvent.click(c.control());
      expect(c.control().disabled).toBe(true);
      fireEvent.click(c.control());
      c.enter?.();
      await flush();
      expect(request).toHaveBeenCalledTimes(1);
      c.meanwhile?.(request);
      if (outcome === 'succeeds') answer.resolve({});
      else answer.reject(new Error('offline'));
      await flush();
      c.fill?.();
      expect(c.control().disabled).toBe(false);
      fireEvent.click(c.control());
      await flush();
      expect(request).toHaveBeenCalledTimes(2);
    });

    const enter = c.enter;
    if (enter) {
      it('sends one request for a double Enter', async () => {
        const request = vi.spyOn(requests, c.request).mockReturnValue(deferred().promise);
        render(c.view());
        await flush();
        c.fill?.();
        enter();
        enter();
        await flush();
        expect(request).toHaveBeenCalledTimes(1);
        expect(c.control().disabled).toBe(true);
      });
    }
  });
}
