// The chat window's view, behind the sign-in gate.
import { ChatWindow } from '../../surfaces/chat/ChatWindow';
import { SignedInWindow } from '../SignedInWindow';

export default function ChatView() {
  return (
    <SignedInWindow what="the chat window" toastPlacement="top-right">
      <ChatWindow />
    </SignedInWindow>
  );
}
