import { Component, type ErrorInfo, type ReactNode } from 'react';
import { logger, versionString } from '../logger';

interface State {
  error: Error | null;
  componentStack: string | null;
}

export function reportText(error: Error, componentStack: string | null): string {
  return [
    `[${new Date().toISOString()}] Sorvel v${versionString}`,
    `Error: ${error.message}`,
    `Stack: ${error.stack || 'N/A'}`,
    `Component: ${componentStack || 'N/A'}`,
  ].join('\n');
}

// The outermost boundary: any render error ends here instead of a blank window.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, componentStack: null };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    this.setState({ componentStack: info.componentStack ?? null });
    logger.error('app', 'Render error', error);
  }

  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="fatal" role="alert">
        <h1>Something went wrong</h1>
        <p>Sorvel encountered an unexpected error. Your data is safe — vault files are not affected.</p>
        <details>
          <summary>Error details</summary>
          <pre>{reportText(error, componentStack)}</pre>
        </details>
        <div className="actions">
          <button onClick={() => window.location.reload()}>Reload App</button>
          <button onClick={() => this.setState({ error: null, componentStack: null })}>Try to Continue</button>
        </div>
        <p className="muted">v{versionString} — If this keeps happening, please report it.</p>
      </div>
    );
  }
}

// Around the lazily loaded workspace: a chunk that fails to load or render shows here.
export class WorkspaceBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error) {
    logger.error('app', 'Workspace error', error);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="fatal" role="alert">
        <h1>Failed to load workspace</h1>
        <p>{error.message}</p>
        <pre>{error.stack}</pre>
        <button onClick={() => window.location.reload()}>Reload</button>
      </div>
    );
  }
}
