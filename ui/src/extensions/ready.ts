// The registration chunk, imported once: at start in the background, and by any view that
// renders before it has arrived.
import { logger } from '../logger';

let ready: Promise<void> | null = null;
export function extensionsReady(): Promise<void> {
  if (!ready) {
    ready = import('./register').then(
      () => undefined,
      (e) => {
        logger.error('extensions', 'Failed to register extensions', e);
        ready = null;
      },
    );
  }
  return ready ?? Promise.resolve();
}
