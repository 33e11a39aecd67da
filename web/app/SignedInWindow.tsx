// What the chat and the dashboard windows hold around their main view: the sign-in gate, the
// update banner, the toasts, the confetti and, in a plain browser, the region selection.
import type { ReactNode } from 'react';
import { AuthGate } from '../core/AuthGate';
import { ConfettiBurst } from '../core/ConfettiBurst';
import { UpdateBanner } from '../core/UpdateBanner';
import { ViewBoundary } from '../core/ViewBoundary';
import { Toast } from '../ui/Toast';
import { BrowserCapture } from './BrowserCapture';

export function SignedInWindow({
  what,
  toastPlacement,
  children,
}: {
  what: string;
  toastPlacement?: 'bottom-right' | 'top-right';
  children: ReactNode;
}) {
  return (
    <AuthGate>
      <UpdateBanner />
      <ViewBoundary what={what}>{children}</ViewBoundary>
      <Toast placement={toastPlacement} />
      <ConfettiBurst />
      <BrowserCapture />
    </AuthGate>
  );
}
