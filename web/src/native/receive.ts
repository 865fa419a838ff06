// Called by the application for each message it pushes (the body of
// webkit_web_view_call_async_javascript_function, run in the page's world).
// A message comes bound as JSON text (`json`, parsed here, never spliced
// into a script) or, when `url` is not empty, from that address of the
// application's scheme, whole or in slices. While a fetched message is on
// its way, later messages wait for it behind `quilletNativeReviewTail`, so
// that the page takes every message in the order it was sent.

declare global {
  interface Window {
    quilletNativeReviewTail?: Promise<unknown>;
  }
}

// The message at `url`, read whole: a large one comes in slices, each
// naming the next in its "Quillet-Next-Slice" header, so the application
// never has more than one on its way. The text is decoded as one, a
// character cut between slices included.
async function fetched(url: string): Promise<unknown> {
  const decoder = new TextDecoder();
  let text = '';
  for (let next: string | null = url; next != null;) {
    const response: Response = await fetch(next);
    if (!response.ok) throw new Error(`The message could not be read (${response.status}).`);
    next = response.headers.get('Quillet-Next-Slice');
    text += decoder.decode(await response.arrayBuffer(), { stream: next != null });
  }
  return JSON.parse(text);
}

export default async function receive(json: string, url: string): Promise<unknown> {
  // A page without its receiver fails the push, which the application
  // reports and sends again.
  const receiver = (message: unknown): unknown => window.nativeReview!.receive(message);
  const before = window.quilletNativeReviewTail;
  if (url === '' && before === undefined) return receiver(JSON.parse(json));
  const message = url === '' ? Promise.resolve(JSON.parse(json)) : fetched(url);
  // Read only once the messages ahead of it are taken: until then its
  // failure must not count as unhandled, which the page would report as its
  // own error. The push still fails with it.
  message.catch(() => {});
  const run = (async () => {
    if (before !== undefined) await before;
    return receiver(await message);
  })();
  const tail = run.catch(() => {});
  window.quilletNativeReviewTail = tail;
  try {
    return await run;
  } finally {
    if (window.quilletNativeReviewTail === tail) window.quilletNativeReviewTail = undefined;
  }
}
