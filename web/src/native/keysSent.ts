// Called by the application each time it hands the page a key press, with
// the count so far (web/src/keyOrder.ts waits for them before a click).
export default function keysSent(count: number): void {
  window.nativeReview?.keysSent?.(count);
}
