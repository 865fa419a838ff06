// The user script built from bridgeWorld.ts, run in the bridge world, where
// `window.webkit.messageHandlers.review` is the application's own handler.
import { installBridgeWorld } from './bridgeWorld';

const handler = (window as unknown as { webkit: { messageHandlers: { review: { postMessage(m: unknown): void } } } })
  .webkit.messageHandlers.review;
installBridgeWorld(window, location, handler);
