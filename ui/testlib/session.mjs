// Shared set-up of the browser flows: one server and one browser per test file.
import { after, before } from 'node:test';
import { chromiumPath, launch, openPage, startServer } from './harness.mjs';

export function browserSession() {
  const s = { server: null, browser: null };
  before(async () => {
    s.server = await startServer();
    s.browser = await launch();
  });
  after(async () => {
    await s.browser?.close();
    await s.server?.close();
  });
  // Under CI=true the test set-up has installed Chromium, so its absence fails the run.
  s.skip = (t) => {
    if (s.browser) return false;
    if (process.env.CI === 'true') throw new Error(`chromium is missing (${chromiumPath}); CI=true: the test set-up installs every peer`);
    t.skip(`chromium is not installed (${chromiumPath})`);
    return true;
  };
  s.open = (answers, opts) => openPage(s.browser, s.server.url, answers, opts);
  return s;
}

// Opens the app and unlocks it with the fake's password.
export async function unlocked(s, answers = {}, opts = {}) {
  const page = await s.open(answers, opts);
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.locator('.sidebar').waitFor();
  // From here on the fake clock moves only when a test moves it.
  if (opts.clock) await pauseSoon(page);
  return page;
}

// Pauses the fake clock a second ahead of the page's time. Until then the clock runs with real
// time, so on a loaded machine the page can be busy past that second between the reading of its
// time and the pause, which then refuses a moment in the past; the refused pause has already
// stopped the clock, so a second reading is the time it stopped at and cannot be passed.
async function pauseSoon(page) {
  const ahead = () => page.evaluate(() => Date.now() + 1000);
  try {
    await page.clock.pauseAt(await ahead());
  } catch (e) {
    if (!String(e?.message).includes('Cannot fast-forward to the past')) throw e;
    await page.clock.pauseAt(await ahead());
  }
}

// Waits for a locator while moving a paused clock (lazy chunks and React's timers need it): a
// step of 100 ms of the page's time, then a moment of real time for the chunks to arrive, for up
// to a minute.
export async function settle(page, locator) {
  const end = Date.now() + 60_000;
  while (!(await locator.count()) && Date.now() < end) {
    await page.clock.runFor(100);
    await new Promise((r) => setTimeout(r, 20));
  }
  await locator.first().waitFor();
}

// Opens the settings dialog (Mod+,) on one section of its navigation.
export async function openSettings(page, section) {
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.locator('.settings-nav').getByRole('button', { name: section, exact: true }).click();
  return dialog;
}
