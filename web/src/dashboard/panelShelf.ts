// Takes panels at rest far from the view out of the page's boxes ("shelved"), keeping the
// room they took, so the column scrolls as if they were there.
//
// Skipping them while out of view (content-visibility) was not enough: with two or three
// hundred panels kept, WebKit still spent each frame of a flood on their boxes, and one flood
// in three held the page over 50 ms. It also counted a panel that came to rest out of view at
// a guessed height, so the column jumped as it scrolled. Shelved, a panel has no box at all;
// the room it took is carried by the top margin of what follows it in the column: the next
// panel shown, or a mark at the column's end. A panel is shown again as the view comes within
// a screen of it, before it is seen. Its height may have changed meanwhile (the column's
// width did): above the view, the difference moves the scroll position, so the view stays still.

interface Size {
  height: number;
  margin: number; // its own top margin, without any room carried for shelved panels
}

const sizes = new WeakMap<Element, Size>();
// How far from the view, in screens, a panel at rest stays shown.
const kNearScreens = 1;
let column: HTMLElement | null = null;
let scheduled = false;

/** Follows a stream column's panels box; null when it goes. */
export function shelveIn(box: HTMLElement | null): void {
  if (box === column) return;
  column?.removeEventListener('scroll', scheduleShelving);
  column = box;
  column?.addEventListener('scroll', scheduleShelving, { passive: true });
  scheduleShelving();
}

/** Sorts the panels into shown and shelved in the next frame. */
export function scheduleShelving(): void {
  if (scheduled) return;
  scheduled = true;
  requestAnimationFrame(shelve);
}

/** Shows a panel at once, wherever it is, so that it can be scrolled to or focused. */
export function unshelve(panel: Element | null): void {
  if (!panel?.hasAttribute('data-shelved') || !column) return;
  panel.removeAttribute('data-shelved');
  carryRoom(column);
}

// Not a panel that holds the focus (a reply being typed), which would lose it.
function mayShelve(el: Element): boolean {
  return el.classList.contains('stream-panel') && el.classList.contains('resting') && !el.contains(document.activeElement);
}

// Every size and place is read before anything is written (a write between reads would lay
// the page out again for the next read); only panels shown again above the view are measured
// after.
function shelve(): void {
  scheduled = false;
  const box = column;
  if (!box?.isConnected) return;
  const items = Array.from(box.children) as HTMLElement[];
  const tops = placesOf(box, items);
  const view = box.scrollTop;
  const near = { from: view - kNearScreens * box.clientHeight, to: view + (1 + kNearScreens) * box.clientHeight };
  const shownAbove: HTMLElement[] = [];
  items.forEach((el, i) => {
    const far = tops[i] + (sizes.get(el) as Size).height < near.from || tops[i] > near.to;
    if (far && mayShelve(el)) el.setAttribute('data-shelved', '');
    else if (el.hasAttribute('data-shelved')) {
      el.removeAttribute('data-shelved');
      if (tops[i] < view) shownAbove.push(el);
    }
  });
  carryRoom(box);
  keepViewStill(box, view, shownAbove);
}

// Panels shown again above the view push what is in view down by as much as they grew since
// they were shelved; the scroll position follows them.
function keepViewStill(box: HTMLElement, view: number, shownAbove: HTMLElement[]): void {
  let grown = 0;
  for (const el of shownAbove) {
    const size = sizes.get(el) as Size;
    const height = el.getBoundingClientRect().height;
    grown += height - size.height;
    size.height = height;
  }
  if (grown !== 0) box.scrollTop = view + grown;
}

// Each child's top in the box's scrolled content: the children shown are measured, the shelved
// ones placed by their remembered sizes before the next one shown (the column's end mark, at
// least, is always shown).
function placesOf(box: HTMLElement, items: HTMLElement[]): number[] {
  const origin = box.getBoundingClientRect().top + box.clientTop - box.scrollTop;
  const measured = items.map((el) => {
    if (el.hasAttribute('data-shelved')) return null;
    const rect = el.getBoundingClientRect();
    const margin = parseFloat(getComputedStyle(el).marginTop) - carriedBy(el);
    sizes.set(el, { height: rect.height, margin });
    return rect.top - origin;
  });
  const tops = new Array<number>(items.length);
  let next = Infinity; // where the next child's own margin begins, walking back from the end
  for (let i = items.length - 1; i >= 0; i -= 1) {
    const size = sizes.get(items[i]) as Size;
    tops[i] = measured[i] ?? next - size.height;
    next = tops[i] - size.margin;
  }
  return tops;
}

// Gives the room of each run of shelved panels to what follows it.
function carryRoom(box: HTMLElement): void {
  let room = 0;
  for (const el of Array.from(box.children) as HTMLElement[]) {
    if (!el.hasAttribute('data-shelved')) {
      setCarried(el, room);
      room = 0;
      continue;
    }
    const size = sizes.get(el) as Size;
    room += size.margin + size.height;
    setCarried(el, 0); // what it carried while shown goes on to the next one shown
  }
}

// Kept on the element itself, so that what it carries is always what it shows.
function carriedBy(el: HTMLElement): number {
  return parseFloat(el.style.getPropertyValue('--shelved-above')) || 0;
}

function setCarried(el: HTMLElement, room: number): void {
  if (carriedBy(el) === room) return;
  if (room === 0) el.style.removeProperty('--shelved-above');
  else el.style.setProperty('--shelved-above', `${room}px`);
}
