// The gate's feature carousel: kicker, title, body and a monospaced specimen.
export interface Slide {
  kicker: string;
  title: string;
  body: string;
  specimen: { head: string; lines: [string, boolean][] };
}

const s = (kicker: string, title: string, body: string, head: string, lines: [string, boolean][]): Slide => ({
  kicker,
  title,
  body,
  specimen: { head, lines },
});

export const SECRET_PLAIN = 'password: correct-horse-battery';
export const SECRET_SEALED = 'enc:v1:q8Zt1mR0c3VmbGV4aW9uL2hhcmQ=';

export const SLIDES: Slide[] = [
  s('Your vault', 'It is just a folder', 'Pages are Markdown files you can open with any editor, kept under version history.', '~/Sorvel', [
    ['general/', true], ['credentials/', true], ['personal/', false], ['shared/', false], ['.git/', false],
  ]),
  s('Encryption', 'Only the secrets are encrypted', 'Notes stay readable; every secret block is sealed with AES-256-GCM before it touches the disk.', 'credentials/mail.md', [
    ['# Mail account', false], [':::secret[Login]', true], [SECRET_PLAIN, true], [':::', true], ['Renew in March.', false],
  ]),
  s('AI tools', 'Safe to hand to an agent', 'Agents read your notes through scoped keys; secrets need their own scope and your approval.', 'scopes', [
    ['notes    read, write', true], ['secrets  approve each read', true], ['namespaces  per project', false], ['rate limit  per minute', false], ['access log  monthly', false],
  ]),
  s('Agent memory', 'Your AI remembers between sessions', 'Memory pages live in your vault, by namespace and kind, with retention you choose.', 'ai/memory/project', [
    ['decision: use SQLite', true], ['fact: deploys on Fridays', false], ['preference: short answers', false], ['kept 90 days', false], ['reviewed', true],
  ]),
  s('Attachments', 'Put the scan next to the number', 'Images and PDFs sit beside the page, sealed when you want them to be.', 'identities/passport.md', [
    ['# Passport', false], ['![scan](_media/3fa1c2.jpg)', true], ['Number in the secret below.', false], ['sealed: yes', true], ['size: 412 KB', false],
  ]),
  s('Trash', 'Deleted is not gone', 'Deleted pages wait in the trash, and every version stays in history.', 'trash', [
    ['old-wifi.md      purge in 29 days', true], ['draft.md         purge in 12 days', false], ['notes.md         purge in 3 days', false], ['restore  one click', true], ['history  every version', false],
  ]),
  s('Sharing', 'Sharing we cannot read', 'Share a page or one secret, encrypted on this device, with expiry and burn after reading.', 'share', [
    ['page: Wi-Fi at home', false], ['expires: 24 hours', true], ['burn after reading', true], ['code: sent apart', false], ['server sees: ciphertext', true],
  ]),
  s('Browser extension', 'It fills who you are', 'Pair the extension once; it fills logins and identities from your vault.', 'extension', [
    ['paired: Firefox', true], ['fills: logins', false], ['fills: addresses', false], ['passkeys: yes', true], ['asks: before secrets', false],
  ]),
  s('Sync', 'A second device in two steps', 'Sync encrypted bundles between devices; the service never sees your plaintext.', 'sync', [
    ['device: laptop', true], ['device: desktop', false], ['bundle: sealed', true], ['version 42', false], ['conflicts: newest edit', false],
  ]),
  s('Generator', 'Every generated password is kept', 'Passwords you generate are recorded, so a lost copy is never lost.', 'generator', [
    ['length 20', false], ['symbols yes', false], ['kept in history', true], ['copied, cleared in 30 s', true], ['strength: very strong', false],
  ]),
  s('Recovery', 'A recovery key you can print', 'If the password is ever lost, the recovery key you keep opens the vault again.', 'recovery', [
    ['key: 44 characters', true], ['print it', false], ['keep it offline', true], ['new password', false], ['same vault', false],
  ]),
  s('Locking', 'Lock the screen, keep the tools working', 'The screen lock hides the vault; the key lock clears the master key from memory.', 'locks', [
    ['screen lock  15 min', true], ['key lock  0 = screen-lock time', true], ['tray: Lock Vault', false], ['Ctrl+Shift+L', false], ['unlock: password', false],
  ]),
  s('Automation', 'Programs use a secret the agent never sees', 'Secret references resolve at run time, so an agent can run a program without reading the value.', 'run', [
    ['sorvel run -- deploy.sh', true], ['DB_PASSWORD=sorvel://secret/db', true], ['agent sees: reference', false], ['program sees: value', false], ['logged', false],
  ]),
];
