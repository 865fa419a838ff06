// Runs in the bridge world, top frame only (a user script of the web view):
// hands the page world's JSON text to the application's handler, from the
// page's own origin only. A text over the size bound stays in the page,
// where measuring it costs the application nothing; only its size crosses,
// for the warning. Handed over, the whole text is copied into the
// application and again into a string before it could look at its size,
// which takes seconds for tens of megabytes. The bound is in UTF-8 bytes,
// as the application counts them; a UTF-16 code unit takes one to three.

import { maximumPageMessageBytes } from '../../messages.json';
import { BRIDGE_EVENT } from './names';

interface Handler {
  postMessage(message: unknown): void;
}

// The UTF-8 length of a text; an unpaired surrogate counts as the three
// bytes of the replacement character it becomes.
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    if (unit < 0x80) continue;
    if (unit < 0x800) {
      bytes += 1;
      continue;
    }
    const next = text.charCodeAt(index + 1);
    if (unit >= 0xd800 && unit < 0xdc00 && next >= 0xdc00 && next < 0xe000) index += 1;
    bytes += 2;
  }
  return bytes;
}

export function installBridgeWorld(target: EventTarget, location: { protocol: string; host: string },
  handler: Handler, maximum: number = maximumPageMessageBytes): void {
  if (location.protocol !== 'quillet:' || location.host !== 'bundle') return;
  target.addEventListener(BRIDGE_EVENT, (event) => {
    const text = (event as CustomEvent<unknown>).detail;
    if (typeof text !== 'string') return;
    if (text.length > maximum) {
      handler.postMessage(text.length);
      return;
    }
    if (text.length * 3 > maximum) {
      const bytes = utf8Length(text);
      if (bytes > maximum) {
        handler.postMessage(bytes);
        return;
      }
    }
    handler.postMessage(text);
  });
}
