// Called by the application when the page's window becomes, or stops being,
// the one in use (web/src/windowActivity.ts). Script arguments are numbers
// or text, so the flag comes as 1 or 0.
export default function windowActive(active: number): void {
  window.nativeReview?.windowActive?.(active !== 0);
}
