// The dashboard window's view, behind the sign-in gate.
import { AuthGate } from '../../core/AuthGate';
import { ConfettiBurst } from '../../core/ConfettiBurst';
import { UpdateBanner } from '../../core/UpdateBanner';
import { ViewBoundary } from '../../core/ViewBoundary';
import { DashboardShell } from '../../dashboard/DashboardShell';
import { Toast } from '../../ui/Toast';
import { BrowserCapture } from '../BrowserCapture';

export default function DashboardView() {
  return (
    <AuthGate>
      <UpdateBanner />
      <ViewBoundary what="the dashboard">
        <DashboardShell />
      </ViewBoundary>
      <Toast />
      <ConfettiBurst />
      <BrowserCapture />
    </AuthGate>
  );
}
