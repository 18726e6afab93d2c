// What the key lock does at a setting of `key_lock_minutes`, in the words of the Security section
// and the lock screen alike. At 0 the program falls back to the screen-lock time, counted from
// the last use of the window or of a connected tool.
export function keyLockText(minutes: number): string {
  return minutes === 0
    ? '0 means the screen-lock time: the master key is cleared once neither the window nor the browser extension, MCP or the API has been used for that long. Until then they keep working while the screen is locked.'
    : `The master key is cleared after ${minutes} minutes with no activity in the app or from a connected tool. A request from the browser extension, MCP or the API counts as activity, so a tool at work keeps working behind the locked screen.`;
}
