// Embeds: a whole line "@[type](url)" becomes a sandboxed frame when the URL's host is one of the
// allowed services (or a subdomain of one). Frames never get allow-same-origin: a frame of the
// interface's own origin could reach its parent's bridge. The page's content security policy
// lists the same frame origins in frame-src.

interface Allowed {
  host: string;
  path?: string; // required path prefix
}

export const EMBED_ALLOWLIST: Allowed[] = [
  { host: 'youtube.com' },
  { host: 'youtube-nocookie.com' },
  { host: 'youtu.be' },
  { host: 'vimeo.com' },
  { host: 'open.spotify.com' },
  { host: 'codepen.io' },
  { host: 'codesandbox.io' },
  { host: 'stackblitz.com' },
  { host: 'www.google.com', path: '/maps' },
  { host: 'gist.github.com' },
];

export const EMBED_SANDBOX = 'allow-scripts allow-popups';

const onHost = (host: string, allowed: string) => host === allowed || host.endsWith('.' + allowed);

// The frame address for an allowed URL (watch and share links rewritten), or null.
export function embedSource(raw: string): string | null {
  let u: URL;
  try {
    u = new URL(raw);
  } catch {
    return null;
  }
  if (u.protocol !== 'https:' || u.username || u.password || u.port) return null;
  const host = u.hostname.toLowerCase();
  const ok = EMBED_ALLOWLIST.some((a) => onHost(host, a.host) && (!a.path || u.pathname.startsWith(a.path + '/')));
  if (!ok) return null;
  if (onHost(host, 'youtube.com') || host === 'youtu.be') {
    const id = host === 'youtu.be' ? u.pathname.slice(1) : u.pathname === '/watch' ? u.searchParams.get('v') : /^\/(?:shorts|embed)\/([^/]+)/.exec(u.pathname)?.[1];
    return id && /^[\w-]+$/.test(id) ? `https://www.youtube.com/embed/${id}` : host === 'youtu.be' ? null : u.href;
  }
  if (onHost(host, 'vimeo.com') && host !== 'player.vimeo.com') {
    const id = /^\/(\d+)/.exec(u.pathname)?.[1];
    return id ? `https://player.vimeo.com/video/${id}` : u.href;
  }
  if (host === 'open.spotify.com') {
    const m = /^\/(track|album|playlist)\/([\w]+)/.exec(u.pathname);
    return m ? `https://open.spotify.com/embed/${m[1]}/${m[2]}` : u.href;
  }
  return u.href;
}

export const EMBED_LINE = /^@\[([\w-]+)\]\((\S+)\)\s*$/;
