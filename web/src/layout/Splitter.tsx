// A column splitter: dragging it resizes the rail (left) or the stream column (right).
import { dragEnded, setDashboard, setSidebar } from './columns';
import { dashboardFromPointer, sidebarFromPointer } from './layoutMath';

export function Splitter({ side }: { side: 'left' | 'right' }) {
  const start = (e: PointerEvent) => {
    e.preventDefault();
    const target = e.currentTarget as HTMLElement;
    const grid = target.parentElement as HTMLElement;
    target.setPointerCapture(e.pointerId);
    document.body.classList.add('dragging');
    const move = (m: PointerEvent) => {
      const box = grid.getBoundingClientRect();
      if (side === 'left') setSidebar(sidebarFromPointer(m.clientX, box.left));
      else setDashboard(dashboardFromPointer(m.clientX, box.right));
    };
    const end = () => {
      target.removeEventListener('pointermove', move);
      target.removeEventListener('pointerup', end);
      target.removeEventListener('pointercancel', end);
      document.body.classList.remove('dragging');
      dragEnded();
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', end);
    target.addEventListener('pointercancel', end);
  };
  return <div class={`splitter splitter-${side}`} data-testid={`splitter-${side}`} onPointerDown={start} />;
}
