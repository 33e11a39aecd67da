// Keeps a failure inside the view it happened in: the view says what failed in its place,
// and the rest of the window (the sidebar, the other sections, the way back) keeps working.
// The cause goes to the console, where React reports it; the page keeps to plain words.
import { Component, type ReactNode } from 'react';

interface ViewBoundaryProps {
  /** What is missing when the view fails, as the sentence names it: "the Tasks section". */
  what: string;
  /** What the user can do instead, when there is something. */
  next?: string;
  children?: ReactNode;
}

interface ViewBoundaryState {
  failed: boolean;
}

export class ViewBoundary extends Component<ViewBoundaryProps, ViewBoundaryState> {
  override state: ViewBoundaryState = { failed: false };

  static getDerivedStateFromError(): ViewBoundaryState {
    return { failed: true };
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="notice notice--danger" role="alert" data-view-failed="">
        <strong>Nimra could not show {this.props.what}.</strong>
        {this.props.next ? <div>{this.props.next}</div> : null}
      </div>
    );
  }
}
