// Called by the application ahead of a press of the pointer, with the count
// of the key presses it has handed the page so far (web/src/keyOrder.ts
// waits for them before a click).
export default function keysSent(count: number): void {
  window.nativeReview?.keysSent?.(count);
}
