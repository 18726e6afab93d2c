// The texts of the built-in help pages. Secret-block examples stay inside code fences, so that
// they are never read as real blocks.

#include <array>

#include "app/vault/help_pages.h"

namespace sorvel {

namespace {

// The raw literal takes quotes and line breaks as typed and ends only where a closing parenthesis
// is followed by MD and a quote, so Markdown parentheses do no harm. The text starts right behind
// the opening one, which makes the heading the first line of the page. The two page titles cited
// in the quick start are plain text and must be changed by hand when kPages is renumbered.
constexpr std::string_view kWelcome = R"MD(# Welcome to Sorvel

Sorvel is a notes vault for your desktop: ordinary Markdown pages in a folder you own, with
passwords, keys and other credentials kept in encrypted secret blocks inside those pages.

## What sets it apart

- **Plain files.** Every page is a Markdown file with a short header. You can read, back up and
  move your vault with any tool.
- **Secrets stay sealed.** Secret blocks are encrypted with your vault's master key before they
  touch the disk. Only an unlocked Sorvel shows them.
- **History built in.** Every change is recorded in a local git history, so nothing is lost.
- **Local first.** Nothing leaves your machine unless you turn on sync or sharing.

## Quick start

1. Keep your **recovery key** somewhere safe, away from this computer.
2. Create a page with **+ New** in the sidebar.
3. Write in Markdown; the page saves itself a few seconds after you stop typing.
4. Add a secret block for anything sensitive (see *03. Encrypted Secrets*).
5. Organise pages in folders and with tags (see *05. Organizing Your Vault*).
6. Press **Ctrl+K** to search everything.
7. Lock the vault with **Ctrl+Shift+L** when you step away.

> [!tip]
> These help pages are ordinary pages. Edit them, move them or delete them; after an update
> Sorvel refreshes the pages it recognises by their titles and leaves the rest alone.
)MD";

// A changed text, here or in any other body, reaches vaults that already have the page only when
// kHelpPagesVersion changes too, because install_help_pages returns early while the recorded
// version is equal. The built-in text then replaces whatever the user typed into the page, unless
// the page is encrypted.
constexpr std::string_view kWriting = R"MD(# Writing & Editing

## Editor modes

- **Edit**: the Markdown source only.
- **Split**: source and preview side by side, scrolled together.
- **Preview**: the rendered page.

## Markdown basics

```markdown
# Heading 1
## Heading 2
**bold**, *italic*, ~~struck~~, `code`
[a link](https://example.org) and ![an image](_media/0123456789abcdef.png)
- [ ] a task
- [x] a finished task
| Name | Value |
|------|-------|
| a    | 1     |
```

## Auto-save

Pages save themselves a short time after your last keystroke (the delay is in Settings →
Editor). A draft of what you type is kept until the save lands; secret values are never part
of a draft.

## Editor settings

Font family, font size, the auto-save delay and the interface scale are in **Settings**.

## Callouts

```markdown
> [!note]
> Something to remember.

> [!warning]
> Something to be careful about.
```
)MD";

// Another example block needs a fence of its own, from before its opening line to after the
// closing colons; the HelpPageTable test runs contains_secret_block over each body and fails on
// one that counts as real. The heading carries no number, unlike the title in kPages, so
// renumbering leaves the body as it is.
constexpr std::string_view kSecrets = R"MD(# Encrypted Secrets

## How secret blocks work

A secret block is a labelled group of fields inside a page. On disk its whole body is one
encrypted value sealed with your master key (AES-256-GCM); the rest of the page stays readable
Markdown. In the editor you see the fields; everywhere else (search previews, history, exports
without a password) they are masked.

## Using them

Type a block like this one (shown here inside a code fence, so it stays an example):

```text
:::secret[Example login]
username: alice
password: (your password here)
url: https://example.org
:::
```

The opening line names the block; each line inside is a `key: value` field; the line `:::`
closes it. When the page is saved the body is sealed.

## Secret templates

The toolbar's secret button offers templates (login, API key, bank card, Wi-Fi, SSH key and
more). Pick one to insert an empty block with the right fields.

## Turning a selection into secrets

Select lines such as `user: x` and `token: y`, then choose **Convert to secret** from the
context menu. Sorvel moves them into a new block.

## Full-page encryption

Mark a page as encrypted in the inspector to seal its whole body. It then opens behind a lock
screen and is never shown in previews.

## Several secrets per page

A page can hold any number of blocks; labels must be unique within the page. The secrets panel
lists every block of the open page with reveal, copy and edit buttons. Copied values are
cleared from the clipboard after the time set in Settings → Security.
)MD";

// No superseded title belongs to this page, so a page called just "AI Integration" is left alone
// and "04. AI Integration" is created beside it when missing. The scope names and the approval
// mode return in kHardening, so a change of wording belongs in both texts.
constexpr std::string_view kAi = R"MD(# AI Integration

Sorvel can give an AI assistant on your computer access to your notes through its local API
and its MCP server. You decide what it may read.

## What an assistant can do

- Search and read your pages, and write new ones.
- Keep its own memory pages under `ai/memory`, which you can review and delete.
- Ask for a secret value; with approval mode on, you confirm each read in a prompt.

## Where its data lives

Everything stays in your vault folder. The local API listens on 127.0.0.1 only. An assistant
running elsewhere reaches nothing.

## Setup in three steps

1. Open **Settings → Integrations** and turn on the local API.
2. Create an API client. Pick the *Notes* scope for notes only, or *Secrets* to allow secret
   reads. The token is shown once; copy it into the assistant's configuration.
3. Use **Connect** for a supported tool, or copy the MCP snippet shown there.

## Instructions for your assistant

Save something like this into the assistant's project instructions:

```text
You can use the Sorvel vault through its MCP tools.
- Search before creating a page; update an existing page rather than duplicating it.
- Never copy secret values into ordinary page text.
- Store what you learn about the user in memory pages, one topic per page.
- Ask before deleting anything.
```

## Security notes

- Give an assistant the *Secrets* scope only when it needs it, and prefer approval mode.
- Secret reads are rate-limited per client and recorded in the access log.
- Revoke a client in Settings → Integrations to end its access at once.
- An assistant sees what it reads; treat its provider's data policy as part of your threat
  model.
)MD";

// A vault holding "04. Organizing Your Vault" gets that page trashed and this one written as a new
// page, because whole titles are compared, number included. Edits made in the old page go to the
// trash with it and are not carried over.
constexpr std::string_view kOrganizing = R"MD(# Organizing Your Vault

## Folders

- **Create**: the folder button in the sidebar, or right-click a folder → *New folder*.
- **Move**: drag pages or folders onto another folder.
- **Rename** and **delete**: right-click a folder. Deleted pages go to the trash.
- **Nesting**: folders can hold folders, as deep as you like.

The default folders (general, credentials, identities, personal, shared) are only a start.

## Multi-select and bulk operations

Ctrl-click or Shift-click pages to select several. The bulk bar then moves, tags, pins or
deletes them together.

## Tags

Add tags in the inspector. Tags are lower-case. Click a tag in the sidebar to filter by it;
the tag manager in Utilities renames or merges tags across the vault.

## Pinning and archiving

Pinned pages stay at the top of their list. Archived pages leave the main list but stay
searchable.

## Sidebar views and density

Switch between the folder tree, the tag view and the secrets view. Compact or comfortable
density is in Settings → General.
)MD";

// The refresh test looks for the lock and share rows by their exact text, bars and spaces
// included, and requires that Ctrl+N appears nowhere, so the row for a new page has to name the
// sidebar button. kWelcome, kSearch, kGenerator and kHardening repeat some of these keys and must
// change along with the table.
constexpr std::string_view kShortcuts = R"MD(# Keyboard Shortcuts

On a Mac keyboard use Cmd where Ctrl is written.

| Action | Shortcut |
|---|---|
| New page | + New in the sidebar |
| Search | Ctrl+K |
| Save now | Ctrl+S |
| Lock the vault | Ctrl+Shift+L |
| Toggle preview | Ctrl+E |
| Insert a secret block | Ctrl+Shift+S |
| Share the page | Ctrl+Shift+E |
| Password generator | Ctrl+G |
| Settings | Ctrl+, |

> [!tip]
> Shortcuts work in the editor too; Escape closes any dialog.
)MD";

// The formulas rely on the raw literal: in an ordinary string the backslashes of \pi and \ce would
// have to be doubled to reach the page. The samples sit in backticks or fences so that the reader
// sees the notation itself and not its rendered form.
constexpr std::string_view kExtensions = R"MD(# Markdown Extensions

Sorvel understands more than plain Markdown. Switch extensions on and off in
**Settings → Extensions**.

## On by default

- **Math**: `$e^{i\pi}+1=0$` inline, or `$$ ... $$` as a block.
- **Diagrams**: fenced `mermaid` blocks become flowcharts, sequences and more.
- **Callouts**: `> [!note]`, `> [!tip]`, `> [!warning]`.
- **Wikilinks**: `[[Page title]]` links to another page.
- **Footnotes**: `text[^1]` and `[^1]: the note`.

## Chemistry

`$\ce{H2O}$` writes chemical formulas.

## Opt-in extensions

- **Diagrams**: graphviz (`dot` fences), music notation (`abc` fences).
- **Planning**: timelines, kanban boards, charts from small tables.
- **Media**: embeds from an allow-list of video and map sites.
- **Documents**: a table of contents (`[[toc]]`), slide presentations and spreadsheets with
  formulas.

Extensions only change how a page is shown; the file stays plain Markdown.
)MD";

// Two superseded titles lead here, "Search" and "07. Search". The refresh test writes both, then
// expects two pages in the trash and exactly one "08. Search". A page the user wrote and called
// "Search" directly in the help folder is trashed as well, since the title is all that is
// compared.
constexpr std::string_view kSearch = R"MD(# Search

## Opening search

Press **Ctrl+K** or click the search field in the sidebar.

## What is searched

Titles, tags and page text. Secret values are never indexed; block labels are.

## Ranking

Matches in titles rank above matches in tags, which rank above matches in the text. Recent
pages win ties.

## Scopes

Limit a search to the current folder, to a tag, or to pages with secrets.

## Preview and results

Results load in pages of forty as you scroll. Select one to preview it (secret blocks are
masked); open it with Enter and the query is highlighted in the editor.

## Tips

- Quote words to search for a phrase.
- Prefix a word with `-` to exclude it.

## Rebuilding the index

If results look stale, rebuild the index in **Settings → General** or in Utilities.
)MD";

// Just one superseded title belongs to this page, "08. Password Generator". A page with the bare
// title "Password Generator" matches neither table and stays in the folder next to "09. Password
// Generator".
constexpr std::string_view kGenerator = R"MD(# Password Generator

Open it with **Ctrl+G**, from the toolbar, or from a secret field's menu.

## Modes

- **Random password**: length and character sets of your choice.
- **Passphrase**: several random words with a separator.
- **Memorable password**: pronounceable syllables with digits and symbols.
- **PIN**: digits only.

## Strength meter

The meter estimates how long a guess would take. Aim for the green range for anything that
protects money or identity.

Generated values can be inserted straight into a secret field; the generator's history is
itself kept in a sealed page.
)MD";

// Three superseded titles belong to this page, two of them built on "Sharing Pages & Secrets".
// Ampersand and spaces count in the comparison: a page called "10. Sharing and Export" would match
// nothing, so the refresh would keep it and create the built-in page beside it.
constexpr std::string_view kSharing = R"MD(# Sharing & Export

## Sharing a page or a single secret

Use **Share** on a page or on a secret card. Choose a password, an expiry and, if you like,
burn-after-reading. The recipient needs the link and the password; send them by different
channels.

## Receiving shared content

Shares sent to your address appear under **Incoming shares**. Preview them, then import them
into a folder of your choice.

## Export

- **Complete export**: a ZIP of the whole vault, password-protected by default.
- **Secrets only**: CSV or JSON of every secret field. Treat the file as a password list and
  delete it after use.

## Import from other applications

Utilities → Import reads CSV exports of common password managers and folders of Markdown
files. A preview shows what will be created before anything is written.
)MD";

// The cipher name and the Argon2id figures are typed text, not taken from the code that seals the
// key file. A change of those parameters does not show up here by itself; it needs an edit of this
// page, of kSecrets for the cipher, and a new kHelpPagesVersion to reach existing vaults.
constexpr std::string_view kSecurity = R"MD(# Security & Privacy

## Master password

Your master password unlocks the vault's key file. Sorvel never stores it. Choose a long
passphrase; change it in Settings → Security at any time.

## Recovery key

The recovery key is your master key itself, shown once when the vault is created. With it you
can set a new master password if you forget the old one. Keep it offline.

## Encryption details

- Secret blocks, encrypted pages and sealed attachments: AES-256-GCM under the master key.
- The master key: sealed in `vault.key` under a key derived from your password with Argon2id
  (64 MiB, 3 passes, 4 lanes).
- **Not encrypted**: page titles, tags, folder names and ordinary page text.

## Auto-lock

The window locks after the idle time set in Settings → Security; a second timer clears the
master key from memory.

## Biometric unlock

Where the system offers it, a copy of the master key can be kept in the system keyring for a
quick unlock. Turn it off to keep the key only in `vault.key`.

## Secret display settings

Revealed values hide themselves again after a few seconds; copied values are cleared from the
clipboard.

## Memory safety

Keys and opened values are wiped from memory when they are released.
)MD";

// The key file is described here as neither committed nor synced, and kHardening builds on that
// when it asks for a backup that includes the file. Changing one statement without the other would
// mislead readers about what a synced copy of the vault contains.
constexpr std::string_view kSync = R"MD(# Sync & Version History

## Version history

Every change is committed to a git repository inside the vault folder. Open **History** in the
inspector to see a page's versions, compare them and restore one. The device-local folder with
your key file and settings is never committed.

## Sync between devices

1. Open **Settings → Sync** and choose a backend.
2. Sign in or enter the remote address.
3. On the other device, restore the vault from the same account.

Devices appear in the device list, where you can remove one you no longer use.

## Conflicts

When two devices edit the same page, the newest edit wins and the other is kept as a conflict
copy for you to merge.

## What syncs

Pages, attachments and the history. Not your settings, not the search index, not the key
file.

## Status

The sidebar footer shows when the last sync ran and whether anything is waiting.
)MD";

// Ctrl+Shift+L means filling a login here, in the browser, while in kShortcuts it locks the vault
// in the desktop window. A search and replace over all the texts for one of the two would
// therefore spoil the other. The url field named here is the one in the example block of kSecrets.
constexpr std::string_view kBrowser = R"MD(# Browser Extension

## How it works

The extension talks to the desktop program over the local API; it keeps no copy of your
vault. Pair it once in **Settings → Integrations → Browser extension**.

## Auto-fill

On a login form the extension offers the secret blocks whose `url` matches the site. A block
with `url_match: never` is never offered.

## Password generator

Generate a password on a sign-up form and save it as a new secret block in one step.

## Search and quick add

Search the vault from the toolbar popup; save the current site's login with quick add.

## Keyboard shortcut

Ctrl+Shift+L fills the best match on the current page.

## Tabs

The popup has tabs for matches, search, the generator and settings.
)MD";

// The reset described at the end rests on install_help_pages comparing versions for equality only:
// any other recorded value, older or newer, starts a refresh. The refresh test does it with
// "0.0.0" and an emptied folder, and gets all fifteen pages back.
constexpr std::string_view kUtilities = R"MD(# Utilities

## Consolidating credentials

The consolidation wizard gathers secret blocks spread over many pages into one page per site.
Run it in **test mode** first: it reports what it would do and changes nothing.

## Bulk tag operations

Rename, merge or delete tags across every page at once.

## Rebuilding the search index

Deletes the index and builds it again from the pages.

## Resetting the help pages

Brings back all help pages with their original text at the next unlock. Your own pages in the
help folder are not touched.
)MD";

// The folder name and the keyring prefixes are literal names the reader has to find on the
// computer, so renaming either in the code calls for an edit here. The part after "master-key." is
// the vault's id, which is why the text can give only the beginning of the name.
constexpr std::string_view kHardening = R"MD(# Hardening Checklist

## Where to keep the vault

Keep it on a disk of your own, preferably with full-disk encryption. The vault folder holds
readable page text; only secrets are sealed.

## Cloud-synchronised folders

A vault inside a cloud-synchronised folder works, but the provider sees page text and
history. Prefer Sorvel's own sync, or keep only secrets in such a vault.

## Master password and recovery key

- Use a passphrase of five or more random words.
- Write the recovery key on paper, or keep it in a second password manager.
- Never store the recovery key inside the vault.

## Locking

Set a short idle time. Lock with Ctrl+Shift+L whenever you leave the computer.

## Giving AI agents access

- Prefer the *Notes* scope.
- Turn on approval mode before granting *Secrets*.
- Review the access log now and then, and revoke clients you no longer use.

## Backups

Back up the whole vault folder, including `.zuzovidodod/vault.key`; without it the sealed
secrets cannot be opened, even with the password. Test a restore once.

## Linux notes

- The keyring used for biometric unlock is your desktop's Secret Service; lock it with your
  session.
- Keep the vault folder at mode 700 if other people share the computer.

## Removing the program

Uninstalling leaves the vault folder untouched. To remove everything, delete the vault folder
and the keyring entries whose names begin with `master-key.` or `device-key.`.
)MD";

// Titles are the keys by which a refresh finds its pages. Renaming one without adding the old
// title to kSuperseded leaves the old page in the vault beside the new one. The number in a title
// is the position plus one, and the tests rely on the order: index 1 must be "02. Writing &
// Editing". An entry too many does not compile, but one too few leaves an empty page at the end,
// which the check of the last title catches.
constexpr std::array<HelpPage, 15> kPages = {{
    {"01. Welcome to Sorvel", kWelcome},
    {"02. Writing & Editing", kWriting},
    {"03. Encrypted Secrets", kSecrets},
    {"04. AI Integration", kAi},
    {"05. Organizing Your Vault", kOrganizing},
    {"06. Keyboard Shortcuts", kShortcuts},
    {"07. Markdown Extensions", kExtensions},
    {"08. Search", kSearch},
    {"09. Password Generator", kGenerator},
    {"10. Sharing & Export", kSharing},
    {"11. Security & Privacy", kSecurity},
    {"12. Sync & Version History", kSync},
    {"13. Browser Extension", kBrowser},
    {"14. Utilities", kUtilities},
    {"15. Hardening Checklist", kHardening},
}};

// Must never contain a current title. The superseded pass runs first and drops the page from the
// index, so such a page would be trashed and created anew at each refresh, even one the user had
// encrypted. As an example of the intended path, "13. Utilities" is trashed and "14. Utilities"
// then created. The size is fixed, so an added title needs the 23 raised here and in the test.
constexpr std::array<std::string_view, 23> kSuperseded = {
    "Welcome to Sorvel",
    "Writing & Editing",
    "Encrypted Secrets",
    "Organizing Your Vault",
    "Keyboard Shortcuts",
    "Markdown Extensions",
    "Search",
    "Sharing Pages & Secrets",
    "Security & Privacy",
    "Sync & Version History",
    "08. Sharing Pages & Secrets",
    "09. Security & Privacy",
    "10. Sync & Version History",
    "04. Organizing Your Vault",
    "05. Keyboard Shortcuts",
    "06. Markdown Extensions",
    "07. Search",
    "08. Password Generator",
    "09. Sharing & Export",
    "10. Security & Privacy",
    "11. Sync & Version History",
    "12. Browser Extension",
    "13. Utilities",
};

}  // namespace

// The span points into a constexpr array whose views refer to string literals, so callers may keep
// it, or any title or body from it, for as long as the program runs.
std::span<const HelpPage> builtin_help_pages() { return kPages; }
// Refers to static data as well; install_help_pages works through it in order, but no title
// depends on another, so the order has no effect on which pages are trashed.
std::span<const std::string_view> superseded_help_titles() { return kSuperseded; }

}  // namespace sorvel
