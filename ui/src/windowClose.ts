// A close request of the window (the window manager's close, the tray's Quit): the open page is
// stored first, then the window's place is saved and the window closes.
import { useVaultStore } from './stores/vault';
import { flushOpenPage, pageEdits } from './stores/pageFlush';
import { saveWindowAndClose } from './windowGeometry';

// The close goes on after this even when the save has not answered: the draft written before it
// brings the text back at the next start.
const CLOSE_SAVE_LIMIT_MS = 5000;

let waiting = false;
let closing = false;
// The page's edit count when a close kept the window open; null when none did.
let keptOpenAt: number | null = null;

function close() {
  if (closing) return;
  closing = true;
  saveWindowAndClose(useVaultStore.getState().config).catch(() => {
    closing = false;
  });
}

export async function closeRequested() {
  // A second request while the first waits, or after one that kept the window open with nothing
  // typed since, closes at once without saving.
  if (waiting || (keptOpenAt !== null && keptOpenAt === pageEdits())) return close();
  waiting = true;
  keptOpenAt = null;
  const outcome = await flushOpenPage('close', CLOSE_SAVE_LIMIT_MS);
  waiting = false;
  // The page view shows why: its band for an open secret block, "Save failed — draft kept".
  if (outcome === 'unclosed' || outcome === 'failed') {
    keptOpenAt = pageEdits();
    return;
  }
  close();
}
