// How well a query matches a text in Search Everywhere.
export function matchScore(query: string, text: string): number {
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  if (q === '') return 1;
  if (t.length === 0) return 0;
  if (t.includes(q)) return q.length / t.length + 1;
  let at = 0;
  let matched = 0;
  for (const c of q) {
    const found = t.indexOf(c, at);
    if (found < 0) return 0;
    matched += 1;
    at = found + 1;
  }
  return matched / t.length;
}
