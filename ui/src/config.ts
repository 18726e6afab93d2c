// The product's own web service (hosted account, sync and sharing). The window shell names it
// from the program's one compiled-in address, so the interface never holds a copy of its own.
export function hostedService(): string {
  return window.__SORVEL_IPC__?.hostedService ?? '';
}

export type VaultConfig = Record<string, unknown> & {
  theme?: string;
  ui_scale?: number;
  auto_lock_minutes?: number;
  key_lock_minutes?: number;
  auto_save_delay_ms?: number;
  editor_font_size?: number;
  editor_font_family?: string;
  encrypted_page_display?: string;
  secret_auto_hide_seconds?: number;
  clipboard_clear_seconds?: number;
  markdown_extensions?: Record<string, boolean>;
  server_enabled?: boolean;
  window_maximized?: boolean;
  window_width?: number | null;
  window_height?: number | null;
  window_x?: number | null;
  window_y?: number | null;
};

// A numeric setting, or the interface's default when it is missing or not a number.
export function num(config: VaultConfig | null | undefined, key: string, fallback: number): number {
  const v = config?.[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}
