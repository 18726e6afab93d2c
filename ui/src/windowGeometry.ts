// Restores the window's saved rectangle when a vault opens, and saves it on close.
import { setVaultConfig } from './api/commands';
import { invoke, win } from './bridge/ipc';
import type { VaultConfig } from './config';
import { logger } from './logger';

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface Monitor {
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

// Visible: on some monitor (in logical units) the overlap is at least half the window's area, the
// window's top 32 px lie within the monitor's height and at least 100 px overlap horizontally.
export function visibleOnSomeMonitor(r: Rect, monitors: Monitor[]): boolean {
  return monitors.some((m) => {
    const f = m.scaleFactor || 1;
    const mx = m.position.x / f;
    const my = m.position.y / f;
    const mw = m.size.width / f;
    const mh = m.size.height / f;
    const ox = Math.min(r.x + r.width, mx + mw) - Math.max(r.x, mx);
    const oy = Math.min(r.y + r.height, my + mh) - Math.max(r.y, my);
    if (ox <= 0 || oy <= 0) return false;
    const topInside = r.y >= my && r.y + 32 <= my + mh;
    return ox * oy >= (r.width * r.height) / 2 && topInside && ox >= 100;
  });
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export async function restoreWindow(config: VaultConfig) {
  try {
    const w = config.window_width, h = config.window_height, x = config.window_x, y = config.window_y;
    let placed = false;
    if (config.window_maximized !== true && isNum(w) && isNum(h) && isNum(x) && isNum(y)) {
      const monitors = await invoke<Monitor[]>('plugin:window|available_monitors');
      if (visibleOnSomeMonitor({ x, y, width: w, height: h }, monitors ?? [])) {
        await win.setSize(w, h);
        await win.setPosition(x, y);
        placed = true;
      }
    }
    if (!placed) await win.maximize();
  } catch (e) {
    logger.warn('app', 'Window restore failed, maximising', e);
    await win.maximize().catch(() => {});
  }
  try {
    await win.show();
    await win.unminimize();
    await win.focus();
  } catch (e) {
    logger.warn('app', 'Could not show the window', e);
  }
}

export async function saveWindowAndClose(config: VaultConfig | null) {
  try {
    if (config) {
      const [maximized, size, pos, scale] = await Promise.all([win.isMaximized(), win.innerSize(), win.outerPosition(), win.scaleFactor()]);
      const f = scale || 1;
      await setVaultConfig({
        ...config,
        window_maximized: maximized,
        window_width: Math.round(size.width / f),
        window_height: Math.round(size.height / f),
        window_x: Math.round(pos.x / f),
        window_y: Math.round(pos.y / f),
      });
    }
  } catch (e) {
    logger.warn('app', 'Could not save the window state', e);
  }
  await win.destroy();
}
