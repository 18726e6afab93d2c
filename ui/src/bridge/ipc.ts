// The only module that touches the native side. The window shell installs
// `window.__SORVEL_IPC__` in the top frame of the application's own page; tests install a fake.

export interface NativeIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
  // The address of the product's web service, from the program's settings.
  readonly hostedService?: string;
}

declare global {
  interface Window {
    __SORVEL_IPC__?: NativeIpc;
  }
}

function native(): NativeIpc {
  const ipc = window.__SORVEL_IPC__;
  if (!ipc) throw new Error('IPC bridge not available');
  return ipc;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return native().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

// Subscribes to an event of the core; the returned function unsubscribes.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const ipc = native();
  const id = ipc.listen(event, handler as (payload: unknown) => void);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    ipc.unlisten(id);
  };
}

// Services of the window shell.
export const dialog = {
  open: (options: { directory?: boolean; multiple?: boolean; title?: string; filters?: { name: string; extensions: string[] }[] } = {}) =>
    invoke<string | string[] | null>('plugin:dialog|open', options),
  save: (options: { defaultPath?: string; title?: string; filters?: { name: string; extensions: string[] }[] } = {}) =>
    invoke<string | null>('plugin:dialog|save', options),
};
export const clipboard = {
  readText: () => invoke<string>('plugin:clipboard|read_text'),
  writeText: (text: string) => invoke<null>('plugin:clipboard|write_text', { text }),
};
export const opener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  revealItem: (path: string) => invoke<null>('plugin:opener|reveal_item_in_dir', { path }),
};
export const processControl = {
  relaunch: () => invoke<null>('plugin:process|restart'),
};
export const app = {
  name: () => invoke<string>('plugin:app|name'),
  version: () => invoke<string>('plugin:app|version'),
};
export const win = {
  show: () => invoke<null>('plugin:window|show'),
  unminimize: () => invoke<null>('plugin:window|unminimize'),
  focus: () => invoke<null>('plugin:window|set_focus'),
  maximize: () => invoke<null>('plugin:window|maximize'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  innerSize: () => invoke<{ width: number; height: number }>('plugin:window|inner_size'),
  scaleFactor: () => invoke<number>('plugin:window|scale_factor'),
  setSize: (width: number, height: number) => invoke<null>('plugin:window|set_size', { width, height }),
  destroy: () => invoke<null>('plugin:window|destroy'),
  outerPosition: () => invoke<{ x: number; y: number }>('plugin:window|outer_position'),
  setPosition: (x: number, y: number) => invoke<null>('plugin:window|set_position', { x, y }),
  // While a handler is registered the window stays open; the handler closes it with destroy().
  onCloseRequested: (handler: () => void) => listen<null>('close-requested', () => handler()),
};

export interface DropNotice {
  paths: string[];
  position: { x: number; y: number };
}
export const onDragDrop = (handler: (drop: DropNotice) => void) => listen<DropNotice>('drag-drop', handler);

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string;
}
export const updater = {
  // null when there is nothing newer than the running version.
  check: () => invoke<UpdateInfo | null>('plugin:updater|check'),
  // Downloads, verifies the signature and installs; progress as bytes received of total (0: unknown).
  downloadAndInstall: async (onProgress?: (received: number, total: number) => void) => {
    const stop = onProgress
      ? listen<{ received: number; total: number }>('updater-download-progress', (p) => onProgress(p.received, p.total))
      : () => {};
    try {
      await invoke<null>('plugin:updater|download_and_install');
    } finally {
      stop();
    }
  },
  // What "Install update" runs: the shell installs only an update that a check in this process
  // found, so it checks first. False when the check finds no signed update for this build.
  // Progress is given in percent of the announced length, at most 100 (0 while it is unknown).
  checkAndInstall: async (onPercent?: (percent: number) => void) => {
    if (!(await updater.check())) return false;
    await updater.downloadAndInstall(onPercent && ((received, total) => onPercent(total > 0 ? Math.min(100, Math.round((received / total) * 100)) : 0)));
    return true;
  },
};

// Said when the shell's updater has no signed update although the web service names one.
export const NO_SIGNED_UPDATE = 'No signed update is available for this build yet.';
