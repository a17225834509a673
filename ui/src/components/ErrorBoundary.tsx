import { Component, type ReactNode } from 'react';

interface Props {
  fallback: ReactNode;
  /** The children get another try when this changes. */
  resetKey?: unknown;
  children: ReactNode;
}

/** Keeps a failure while drawing to the part of the screen in which it happened. */
export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidUpdate(previous: Props) {
    if (this.state.failed && previous.resetKey !== this.props.resetKey)
      this.setState({ failed: false });
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
