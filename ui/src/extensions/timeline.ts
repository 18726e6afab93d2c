// The items of a fenced timeline block: "- <ISO date>: <text>" lines, or "- date:" / "- start:"
// entries whose following "end:", "content:" or "title:" lines (indented or not) complete them.
// An item needs a start and a text.
export interface TimelineItem {
  id: number;
  start: string;
  end?: string;
  content: string;
}

export function timelineItems(src: string): TimelineItem[] {
  const items: TimelineItem[] = [];
  let cur: { start: string; end?: string; content?: string } | null = null;
  const flush = () => {
    if (cur?.start && cur.content) items.push({ id: items.length + 1, start: cur.start, end: cur.end, content: cur.content });
    cur = null;
  };
  for (const line of src.split('\n')) {
    const simple = /^- (\d{4}-\d{2}-\d{2}(?:[T ][\d:]+)?): (.+)$/.exec(line);
    const entry = /^- (date|start):\s*(.+)$/.exec(line);
    const more = /^\s*(end|content|title):\s*(.+)$/.exec(line);
    if (simple) {
      flush();
      items.push({ id: items.length + 1, start: simple[1], content: simple[2] });
    } else if (entry) {
      flush();
      cur = { start: entry[2].trim() };
    } else if (more && cur) {
      const c: { start: string; end?: string; content?: string } = cur;
      if (more[1] === 'end') c.end = more[2].trim();
      else c.content = more[2].trim();
    }
  }
  flush();
  return items;
}
