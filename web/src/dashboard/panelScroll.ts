// Keeps streaming panels at the end of their text, once a frame for all of them.
//
// A body whose text overflows it keeps the height it has from then on ("held"). While a body's
// height follows its text, every append lays out the whole column of panels again, which cost a
// flooding frame more than laying out the text itself. Held heights are let go whenever the
// column changes size; the next frame that brings the body to its end holds it again.
//
// A held body out of view is neither laid out (content-visibility) nor brought to its end:
// reading its height would lay out all its text. Of ten flooding panels a column shows two or
// three, so the others' text costs a frame next to nothing. A body coming into view is brought
// to its end then.
const pending = new Set<string>();
const columnSizes = new WeakMap<Element, string>();
let columns: ResizeObserver | null = null;
const inView = new WeakSet<Element>();
let sight: IntersectionObserver | null = null;
// Holding a body lays it out anew; several in one frame (as a flood's panels overflow
// together, while a Run still adds panels) made a flood's slowest frames. One a frame.
const kHoldsPerFrame = 1;

function watchSight(body: HTMLElement): void {
  sight ??= new IntersectionObserver((entries) => {
    for (const { target, isIntersecting } of entries) {
      if (!target.isConnected) sight?.unobserve(target);
      if (!isIntersecting) {
        inView.delete(target);
        continue;
      }
      inView.add(target);
      const iid = target.closest<HTMLElement>('[data-iid]')?.dataset.iid;
      if (iid) scrollToEnd(iid);
    }
  });
  sight.observe(body);
}

function watchColumn(column: Element): void {
  columns ??= new ResizeObserver((entries) => {
    for (const { target, contentRect } of entries) {
      const size = `${contentRect.width}x${contentRect.height}`;
      const before = columnSizes.get(target);
      columnSizes.set(target, size);
      if (before !== undefined && before !== size) target.querySelectorAll<HTMLElement>('.panel-body.held').forEach(letGo);
    }
  });
  columns.observe(column);
}

function bodyOf(iid: string): HTMLElement | null {
  return document.getElementById(`panel-${iid}`)?.querySelector<HTMLElement>('.panel-body') ?? null;
}

// Whether a body is laid out and followed to its end: not while it is held and out of view.
function followed(body: Element): boolean {
  return !body.classList.contains('held') || inView.has(body);
}

/** Whether what streams into a panel is laid out now. */
export function laysOut(iid: string): boolean {
  const body = bodyOf(iid);
  return !body || followed(body);
}

/** Brings a panel to the end of its text in the next frame. */
export function scrollToEnd(iid: string): void {
  if (pending.size === 0) requestAnimationFrame(scrollPendingToEnd);
  pending.add(iid);
}

// Every height is read before any is written: reads between writes would lay the page out once
// per panel.
function scrollPendingToEnd(): void {
  const bodies = [...pending].flatMap((iid) => {
    const body = bodyOf(iid);
    return body && followed(body) ? [{ iid, body }] : [];
  });
  pending.clear();
  const measured = bodies.map(({ iid, body }) => ({ iid, body, end: body.scrollHeight, shown: body.clientHeight, outer: body.offsetHeight }));
  let holdsLeft = kHoldsPerFrame;
  for (const { iid, body, end, shown, outer } of measured) {
    const overflows = end > shown && !body.classList.contains('held');
    if (overflows && holdsLeft > 0) {
      hold(body, outer);
      holdsLeft -= 1;
    } else if (overflows) scrollToEnd(iid); // held in a later frame
    body.scrollTop = end;
  }
}

function hold(body: HTMLElement, height: number): void {
  const column = body.closest('.panels');
  if (column) watchColumn(column);
  body.style.height = `${height}px`;
  body.classList.add('held');
  watchSight(body);
}

function letGo(body: HTMLElement): void {
  body.classList.remove('held');
  body.style.height = '';
}
