// The 20 colour themes. Dark-based themes set the document's "dark" class; every theme but
// "light" and "dark" adds "theme-<name>".
export interface Theme {
  name: string;
  label: string;
  base: 'light' | 'dark';
  swatch: string;
}

export const THEMES: Theme[] = [
  ['light', 'Light', 'light', '#ffffff'],
  ['dark', 'Dark', 'dark', '#1a1a26'],
  ['nord', 'Nord', 'dark', '#2e3440'],
  ['dracula', 'Dracula', 'dark', '#282a36'],
  ['solarized-light', 'Solarized Light', 'light', '#fdf6e3'],
  ['solarized-dark', 'Solarized Dark', 'dark', '#002b36'],
  ['monokai', 'Monokai', 'dark', '#272822'],
  ['gruvbox-dark', 'Gruvbox Dark', 'dark', '#282828'],
  ['gruvbox-light', 'Gruvbox Light', 'light', '#fbf1c7'],
  ['catppuccin-mocha', 'Catppuccin Mocha', 'dark', '#1e1e2e'],
  ['catppuccin-latte', 'Catppuccin Latte', 'light', '#eff1f5'],
  ['rose-pine', 'Rose Pine', 'dark', '#191724'],
  ['tokyo-night', 'Tokyo Night', 'dark', '#1a1b26'],
  ['one-dark', 'One Dark', 'dark', '#282c34'],
  ['github-light', 'GitHub Light', 'light', '#ffffff'],
  ['github-dark', 'GitHub Dark', 'dark', '#0d1117'],
  ['everforest-dark', 'Everforest', 'dark', '#2d353b'],
  ['kanagawa', 'Kanagawa', 'dark', '#1f1f28'],
  ['ayu-light', 'Ayu Light', 'light', '#fcfcfc'],
  ['midnight-blue', 'Midnight Blue', 'dark', '#0f172a'],
].map(([name, label, base, swatch]) => ({ name, label, base: base as Theme['base'], swatch }));

export function themeByName(name: string | null | undefined): Theme {
  return THEMES.find((t) => t.name === name) ?? THEMES[1];
}

export function storedTheme(): Theme {
  try {
    return themeByName(localStorage.getItem('sorvel-theme'));
  } catch {
    return THEMES[1];
  }
}

export function applyTheme(name: string): Theme {
  const theme = themeByName(name);
  const cl = document.documentElement.classList;
  for (const c of [...cl]) if (c.startsWith('theme-')) cl.remove(c);
  cl.toggle('dark', theme.base === 'dark');
  if (theme.name !== 'light' && theme.name !== 'dark') cl.add(`theme-${theme.name}`);
  document.documentElement.style.setProperty('--swatch', theme.swatch);
  try {
    localStorage.setItem('sorvel-theme', theme.name);
  } catch {
    // storage may be unavailable; the theme still applies
  }
  return theme;
}

export const nextTheme = (name: string) => THEMES[(THEMES.indexOf(themeByName(name)) + 1) % THEMES.length];
export const isDark = () => document.documentElement.classList.contains('dark');
