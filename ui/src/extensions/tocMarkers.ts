// The paragraphs whose whole text is "[[toc]]". The text of the whole part is looked at first: a
// part without the marker, as nearly every part is, costs no text of each of its paragraphs.
export function tocMarkers(root: HTMLElement): HTMLParagraphElement[] {
  if (!/\[\[toc\]\]/i.test(root.textContent ?? '')) return [];
  return [...root.querySelectorAll('p')].filter((p) => p.textContent?.trim().toLowerCase() === '[[toc]]');
}
