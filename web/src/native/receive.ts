// Called by the application for each message it pushes (the body of
// webkit_web_view_call_async_javascript_function, run in the page's world).
// A message comes bound as JSON text (`json`, parsed here, never spliced
// into a script) or, when `url` is not empty, from that address of the
// application's scheme. While a fetched message is on its way, later
// messages wait for it behind `quilletNativeReviewTail`, so that the page
// takes every message in the order it was sent.

declare global {
  interface Window {
    quilletNativeReviewTail?: Promise<unknown>;
  }
}

export default async function receive(json: string, url: string): Promise<unknown> {
  // A page without its receiver fails the push, which the application
  // reports and sends again.
  const receiver = (message: unknown): unknown => window.nativeReview!.receive(message);
  const before = window.quilletNativeReviewTail;
  if (url === '' && before === undefined) return receiver(JSON.parse(json));
  const message = url === '' ? Promise.resolve(JSON.parse(json)) : fetch(url).then((response) => {
    if (!response.ok) throw new Error(`The message could not be read (${response.status}).`);
    return response.json();
  });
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
