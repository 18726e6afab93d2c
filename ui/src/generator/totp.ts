// Time-based one-time codes, computed in the interface so a user can check an authenticator key
// against the site before saving it. Nothing here leaves the page.

export interface TotpKey {
  secret: Uint8Array;
  period: number;
  digits: number;
  algorithm: 'SHA-1' | 'SHA-256' | 'SHA-512';
}

export const BAD_KEY =
  'That does not look like an authenticator key. Copy the whole line the site shows under “can’t scan the code?”, or the otpauth:// link behind its QR image.';

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

// Base32 with spaces, "=" and "-" ignored and either case; null for anything else or nothing.
export function base32(text: string): Uint8Array | null {
  const s = text.replace(/[\s=-]/g, '').toUpperCase();
  if (!s) return null;
  const out: number[] = [];
  let bits = 0;
  let acc = 0;
  for (const c of s) {
    const v = ALPHABET.indexOf(c);
    if (v < 0) return null;
    acc = (acc << 5) | v;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((acc >> bits) & 0xff);
    }
  }
  return out.length ? new Uint8Array(out) : null;
}

const ALGORITHMS: Record<string, TotpKey['algorithm']> = { SHA1: 'SHA-1', SHA256: 'SHA-256', SHA512: 'SHA-512' };

export function parseTotpKey(text: string): TotpKey | null {
  const t = text.trim();
  if (/^otpauth:\/\//i.test(t)) {
    let url: URL;
    try {
      url = new URL(t);
    } catch {
      return null;
    }
    const q = url.searchParams;
    const secret = base32(q.get('secret') ?? '');
    const period = q.has('period') ? Number(q.get('period')) : 30;
    const digits = q.has('digits') ? Number(q.get('digits')) : 6;
    const algorithm = ALGORITHMS[(q.get('algorithm') ?? 'SHA1').toUpperCase()];
    if (!secret || !algorithm || !Number.isInteger(period) || period < 1 || !Number.isInteger(digits) || digits < 1 || digits > 10) return null;
    return { secret, period, digits, algorithm };
  }
  const secret = base32(t);
  return secret ? { secret, period: 30, digits: 6, algorithm: 'SHA-1' } : null;
}

// The code for the time step holding `ms` (milliseconds since the epoch).
export async function totpCode(key: TotpKey, ms: number): Promise<string> {
  const counter = Math.floor(ms / 1000 / key.period);
  const msg = new Uint8Array(8);
  let c = counter;
  for (let i = 7; i >= 0; i--) {
    msg[i] = c % 256;
    c = Math.floor(c / 256);
  }
  const k = await crypto.subtle.importKey('raw', key.secret as BufferSource, { name: 'HMAC', hash: key.algorithm }, false, ['sign']);
  const mac = new Uint8Array(await crypto.subtle.sign('HMAC', k, msg));
  const off = mac[mac.length - 1] & 0x0f;
  const bin = ((mac[off] & 0x7f) * 2 ** 24) + (mac[off + 1] << 16) + (mac[off + 2] << 8) + mac[off + 3];
  return String(bin % 10 ** key.digits).padStart(key.digits, '0');
}

// Two halves, the longer first for an odd length.
export const splitCode = (code: string) => [code.slice(0, Math.ceil(code.length / 2)), code.slice(Math.ceil(code.length / 2))];
