// The dashboard window's view, behind the sign-in gate.
import { DashboardShell } from '../../dashboard/DashboardShell';
import { SignedInWindow } from '../SignedInWindow';

export default function DashboardView() {
  return (
    <SignedInWindow what="the dashboard">
      <DashboardShell />
    </SignedInWindow>
  );
}
