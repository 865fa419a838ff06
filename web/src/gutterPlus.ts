// Where the renderer offers the gutter "+" and what a press on it takes.
//
// The renderer pins the "+" to the end of a file's selected lines while any
// are selected, so a line the pointer rests on shows none: a press where
// the reviewer expects it only selects that line, and only a second press,
// on the "+" now moved there, opens the composer. Here the "+" follows the
// pointer to any line outside the selection, and a press on it starts from
// that line alone; on the selection it still takes the whole selection.
// The page also says which lines take a "+" at all: none where no line
// action is possible. And as the page scrolls under a pointer at rest, the
// line under it is read again, as a move would.
//
// The renderer's interaction manager has no option for any of these, so
// its placement, its gutter press and its hovered line are wrapped here
// (renderer 1.7.2). Should a later renderer rename them, the page keeps the
// renderer's own behaviour and says so once in the console.

import { InteractionManager, queueRender } from '@pierre/diffs';

type Side = 'LEFT' | 'RIGHT';

// A line as the manager holds it while hovered or showing the "+".
interface ManagedLine {
  lineNumber: number;
  annotationSide?: 'deletions' | 'additions';
  numberElement: HTMLElement;
}

interface Point {
  lineNumber: number;
  side?: 'deletions' | 'additions';
}

interface Manager {
  pre?: HTMLElement;
  hoveredLine?: ManagedLine;
  gutterUtilityLine?: ManagedLine;
  gutterUtilityButton?: HTMLElement;
  pointerSession: { mode: string };
  options: { onGutterUtilityClick?: unknown };
  currentSelectionEnds(): { top: Point; bottom: Point } | undefined;
  selectionPointRowIndex(point: Point): number | undefined;
  targetForSelectionPoint(point: Point): unknown;
  toEventBaseProps(target: unknown): ManagedLine;
  showUtilityOnLine(line: ManagedLine): void;
  hideUtility(): void;
  setHoveredLine(line: ManagedLine): void;
  clearHoveredLine(): void;
  placeUtility(): void;
  startGutterSelectionFromPointerDown(event: PointerEvent): void;
  startLineSelectionFromPointerDown(event: PointerEvent): void;
}

// Whether a line of a file takes the "+"; every line until the page says.
let rule: (path: string, side: Side) => boolean = () => true;

export function setPlusRule(next: (path: string, side: Side) => boolean): void {
  rule = next;
}

function pathOf(element: HTMLElement): string | null {
  const root = element.getRootNode();
  const host = root instanceof ShadowRoot ? root.host : null;
  return host?.querySelector('[data-file-header]')?.getAttribute('data-file-header') ?? null;
}

function allowed(line: ManagedLine): boolean {
  const path = pathOf(line.numberElement);
  return path != null && rule(path, line.annotationSide === 'deletions' ? 'LEFT' : 'RIGHT');
}

// Whether the line lies among the selected rows.
function inSelection(manager: Manager, line: ManagedLine): boolean {
  const ends = manager.currentSelectionEnds();
  if (ends == null) return false;
  const at = manager.selectionPointRowIndex({ lineNumber: line.lineNumber, side: line.annotationSide });
  const top = manager.selectionPointRowIndex(ends.top);
  const bottom = manager.selectionPointRowIndex(ends.bottom);
  return at != null && top != null && bottom != null && at >= top && at <= bottom;
}

// Rows drawn again (the highlighting arriving, a card added) replace the
// cells the hovered line was read from, and the pointer resting on the line
// sends no move to read it again: the line is found again in its new row,
// else the "+" would go with the old cells and a press on the line would
// only select it.
function followRedraw(manager: Manager): void {
  const hovered = manager.hoveredLine;
  if (hovered == null || hovered.numberElement.isConnected) return;
  const target = manager.targetForSelectionPoint({ lineNumber: hovered.lineNumber, side: hovered.annotationSide });
  if (target != null) manager.setHoveredLine(manager.toEventBaseProps(target));
  else manager.clearHoveredLine();
}

function place(this: Manager): void {
  followRedraw(this);
  const ends = this.currentSelectionEnds();
  let line: ManagedLine | undefined;
  if (this.hoveredLine != null && (ends == null || !inSelection(this, this.hoveredLine))) {
    line = this.hoveredLine;
  } else if (ends != null) {
    const target = this.targetForSelectionPoint(ends.bottom);
    line = target != null ? this.toEventBaseProps(target) : undefined;
  }
  if (line == null || !allowed(line)) this.hideUtility();
  else this.showUtilityOnLine(line);
}

// Content scrolled under a pointer at rest sends no move, so the hovered
// line and its "+" would stay on the line the pointer left (a click that
// opens the composer scrolls its line to the middle; the wheel and the keys
// scroll too) until the pointer moves. After a scroll the page sends the
// renderer the move it missed, at the pointer's last place, once a frame
// however often the scroller reports, and after the renderer has drawn the
// rows for the new place: before, the rows under the pointer may still
// move. A press held over the scroll (a drag selecting lines) waits for its
// release, as a move during it would extend the selection.

// Where the mouse last was over the page and whether a button was down;
// null once it left the page.
let pointer: { x: number; y: number; pressed: boolean } | null = null;
// The manager whose line the pointer hovers.
let hovering: Manager | undefined;
// A scroll came while a button was down.
let scrolledWhilePressed = false;
let wrapped = false;

// The innermost element at a point, inside the renderer's shadow roots.
function elementAt(x: number, y: number): Element | null {
  let element = document.elementFromPoint(x, y);
  while (element?.shadowRoot != null) {
    const inner = element.shadowRoot.elementFromPoint(x, y);
    if (inner == null || inner === element) break;
    element = inner;
  }
  return element;
}

function reread(): void {
  if (pointer == null) return;
  if (pointer.pressed) {
    scrolledWhilePressed = true;
    return;
  }
  const { x, y } = pointer;
  const target = elementAt(x, y);
  const left = hovering?.hoveredLine != null ? hovering.pre : undefined;
  if (left != null && (target == null || !left.contains(target))) {
    left.dispatchEvent(new PointerEvent('pointerleave', { pointerType: 'mouse' }));
  }
  target?.dispatchEvent(new PointerEvent('pointermove', {
    bubbles: true, composed: true, pointerType: 'mouse', buttons: 0, clientX: x, clientY: y,
  }));
}

// `scroller`: the element the renderer was set up on, after it was (its
// own scroll handler queues the drawing this waits for).
export function followScrolls(scroller: HTMLElement): void {
  if (!wrapped) return;
  const listen = { capture: true, passive: true };
  const seen = (event: PointerEvent): void => {
    if (!event.isTrusted || event.pointerType !== 'mouse') return;
    pointer = { x: event.clientX, y: event.clientY, pressed: event.buttons !== 0 };
    if (!pointer.pressed && scrolledWhilePressed) {
      scrolledWhilePressed = false;
      queueRender(reread);
    }
  };
  for (const type of ['pointermove', 'pointerdown', 'pointerup', 'pointercancel'] as const) {
    document.addEventListener(type, seen, listen);
  }
  document.addEventListener('pointerout', (event) => {
    if (event.isTrusted && event.relatedTarget == null) pointer = null;
  }, listen);
  scroller.addEventListener('scroll', () => {
    if (pointer != null) queueRender(reread);
  }, { passive: true });
}

function wrap(): boolean {
  const proto = InteractionManager.prototype as unknown as Manager;
  const startGutter = proto.startGutterSelectionFromPointerDown;
  const startLines = proto.startLineSelectionFromPointerDown;
  const needed = [proto.currentSelectionEnds, proto.selectionPointRowIndex, proto.targetForSelectionPoint,
    proto.showUtilityOnLine, proto.hideUtility, proto.placeUtility, proto.setHoveredLine, proto.clearHoveredLine,
    proto.toEventBaseProps, startGutter, startLines];
  if (needed.some((method) => typeof method !== 'function')) return false;

  proto.placeUtility = place;

  const setHovered = proto.setHoveredLine;
  const clearHovered = proto.clearHoveredLine;
  proto.setHoveredLine = function (this: Manager, line: ManagedLine): void {
    setHovered.call(this, line);
    hovering = this;
  };
  proto.clearHoveredLine = function (this: Manager): void {
    clearHovered.call(this);
    if (hovering === this) hovering = undefined;
  };

  // A "+" on a line outside the selection starts from that line: the
  // renderer would start from the selection however far away it lies.
  proto.startGutterSelectionFromPointerDown = function (this: Manager, event: PointerEvent): void {
    const line = this.gutterUtilityLine;
    if (line == null || inSelection(this, line)) {
      startGutter.call(this, event);
      return;
    }
    this.currentSelectionEnds = () => undefined;
    try {
      startGutter.call(this, event);
    } finally {
      delete (this as Partial<Manager>).currentSelectionEnds;
    }
  };

  // A press inside the "+" counts as one on it even when the event's path
  // missed the button (the button moved under the pointer as the press
  // came): otherwise it selects that one line, and a press on a line
  // already selected alone clears the selection and the composer's focus.
  proto.startLineSelectionFromPointerDown = function (this: Manager, event: PointerEvent): void {
    const button = this.gutterUtilityButton;
    if (this.options.onGutterUtilityClick != null && this.gutterUtilityLine != null && button?.isConnected === true) {
      const r = button.getBoundingClientRect();
      if (r.width > 0 && event.clientX >= r.left && event.clientX <= r.right
        && event.clientY >= r.top && event.clientY <= r.bottom) {
        this.startGutterSelectionFromPointerDown(event);
        return;
      }
    }
    startLines.call(this, event);
  };
  wrapped = true;
  return true;
}

if (!wrap()) console.warn('the renderer changed: the gutter "+" keeps its own placement');
