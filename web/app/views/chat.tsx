// The chat window's view, behind the sign-in gate.
import { AuthGate } from '../../core/AuthGate';
import { ConfettiBurst } from '../../core/ConfettiBurst';
import { UpdateBanner } from '../../core/UpdateBanner';
import { ViewBoundary } from '../../core/ViewBoundary';
import { ChatWindow } from '../../surfaces/chat/ChatWindow';
import { Toast } from '../../ui/Toast';
import { BrowserCapture } from '../BrowserCapture';

export default function ChatView() {
  return (
    <AuthGate>
      <UpdateBanner />
      <ViewBoundary what="the chat window">
        <ChatWindow />
      </ViewBoundary>
      <Toast placement="top-right" />
      <ConfettiBurst />
      <BrowserCapture />
    </AuthGate>
  );
}
