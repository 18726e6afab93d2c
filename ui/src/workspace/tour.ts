// The guided tour's steps and where its card stands. Each step lights one element marked with
// `data-tour="<anchor>"`; a step that prepares something (opens a page, a dialog or a panel)
// gives its target longer to appear before it is skipped.

export type TourTier = 'quick' | 'advanced';
export type Side = 'right' | 'bottom' | 'left' | 'top';
export type Preparation = 'secret-help-page' | 'generator' | 'inspector' | 'search';

export interface TourStep {
  title: string;
  anchor: string;
  text: string;
  side: Side;
  prepare?: Preparation;
}

export const QUICK_STEPS: TourStep[] = [
  { title: 'Folders', anchor: 'folders', side: 'right', text: 'Your pages live in folders. Click a folder to open it, drag pages between folders, and right-click a folder to rename or move it.' },
  { title: 'Create a Page', anchor: 'new-page', side: 'bottom', text: 'Start a new page here. Every page is a Markdown file in your vault folder, saved as you type.' },
  { title: 'The Editor', anchor: 'editor', side: 'left', text: 'Write on one side and see the formatted page on the other. Switch between edit, split and preview at the top of a page.' },
  { title: 'Secret Blocks', anchor: 'secret-blocks', side: 'bottom', prepare: 'secret-help-page', text: 'A secret block keeps passwords and keys encrypted inside an ordinary page. Insert one with this button or Mod+Shift+S.' },
  { title: 'Password Generator', anchor: 'generator', side: 'left', prepare: 'generator', text: 'Make strong passwords, passphrases and PINs. Open the generator any time with Mod+G.' },
  { title: 'Help Pages', anchor: 'help-pages', side: 'right', text: 'The help folder explains every feature in ordinary pages you can read, search and keep.' },
];

export const ADVANCED_STEPS: TourStep[] = [
  { title: 'Encrypt Whole Page', anchor: 'encrypt-page', side: 'bottom', text: 'Encrypt the whole body of a page, not just its secret blocks. An encrypted page stays out of content search.' },
  { title: 'Search', anchor: 'search', side: 'left', prepare: 'search', text: 'Search every page by its words, its tags or its folder. Open search with Mod+K.' },
  { title: 'Sharing', anchor: 'sharing', side: 'top', text: 'Share a page or a secret with someone else, encrypted end to end. Mod+Shift+E opens sharing.' },
  { title: 'Tags', anchor: 'tags', side: 'left', prepare: 'inspector', text: 'Tag pages to group them across folders; the tags above the page list filter the sidebar.' },
  { title: 'Pin & Archive', anchor: 'pin-archive', side: 'right', text: 'Right-click a page (or use its ⋮ menu) to pin it to the top of its folder or archive it out of sight.' },
  { title: 'Version History', anchor: 'version-history', side: 'left', prepare: 'inspector', text: 'Every save is a version. Open one to compare it with the one before, and restore it if you need to.' },
  { title: 'Biometric Unlock', anchor: 'lock', side: 'top', text: 'Lock the vault here. With biometric unlock turned on in Settings › Security you open it again without typing your password.' },
  { title: 'MCP, API & CLI', anchor: 'settings', side: 'top', text: 'Settings › Integrations connects AI tools over MCP, turns on the local API and shows how to use the command line.' },
  { title: 'Import', anchor: 'import', side: 'top', text: 'Bring your passwords from another password manager; each login becomes a secret block.' },
];

export const tourSteps = (tier: TourTier) => (tier === 'quick' ? QUICK_STEPS : ADVANCED_STEPS);

// How long a step's target may take to appear before the step is skipped.
export const waitFor = (step: TourStep) => (step.prepare ? 1500 : 400);

export const CARD_WIDTH = 280;
export const CARD_HEIGHT = 180;
export const RING_MARGIN = 8;
const EDGE = 16; // the card keeps this far inside the window
const GAP = 12; // between the ring and the card

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

// The card beside the lit box: on the preferred side when it fits there, else the first side of
// right, bottom, left, top that has room, else pushed inside the window.
export function placeCard(lit: Box, preferred: Side, view: { width: number; height: number }): { left: number; top: number; side: Side | null } {
  const minLeft = EDGE;
  const maxLeft = view.width - EDGE - CARD_WIDTH;
  const minTop = EDGE;
  const maxTop = view.height - EDGE - CARD_HEIGHT;
  const across = clamp(lit.top + lit.height / 2 - CARD_HEIGHT / 2, minTop, Math.max(minTop, maxTop));
  const along = clamp(lit.left + lit.width / 2 - CARD_WIDTH / 2, minLeft, Math.max(minLeft, maxLeft));
  const at: Record<Side, { left: number; top: number }> = {
    right: { left: lit.left + lit.width + GAP, top: across },
    left: { left: lit.left - GAP - CARD_WIDTH, top: across },
    bottom: { left: along, top: lit.top + lit.height + GAP },
    top: { left: along, top: lit.top - GAP - CARD_HEIGHT },
  };
  const fits = (p: { left: number; top: number }) => p.left >= minLeft && p.left <= maxLeft && p.top >= minTop && p.top <= maxTop;
  const order: Side[] = [preferred, ...(['right', 'bottom', 'left', 'top'] as Side[]).filter((s) => s !== preferred)];
  for (const side of order) if (fits(at[side])) return { ...at[side], side };
  const p = at[preferred];
  return { left: clamp(p.left, minLeft, Math.max(minLeft, maxLeft)), top: clamp(p.top, minTop, Math.max(minTop, maxTop)), side: null };
}
