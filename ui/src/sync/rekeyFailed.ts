// Whether this computer changed the vault password and could not re-key sync under it. The
// server's copy then stays under the old password until a force push from here replaces it, so
// a copy this computer cannot open was not re-keyed by another device. Kept per vault across
// restarts, since the service may answer again only later.
const rekeyKey = (vaultId: unknown) => `sorvel-rekey-failed:${typeof vaultId === 'string' ? vaultId : ''}`;

// The text of that failure, as the password change answers it.
export const saysRekeyFailed = (text: string) => text.startsWith('Your password was changed. Sync could not be re-keyed under it');

export function rekeyFailedHere(vaultId: unknown): boolean {
  try {
    return localStorage.getItem(rekeyKey(vaultId)) !== null;
  } catch {
    return false;
  }
}

export function noteRekeyFailed(vaultId: unknown, failed: boolean) {
  try {
    if (failed) localStorage.setItem(rekeyKey(vaultId), '1');
    else localStorage.removeItem(rekeyKey(vaultId));
  } catch {
    // the advice then names the more common cause
  }
}
