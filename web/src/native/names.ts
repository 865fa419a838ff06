// The DOM event that carries the page's messages from its own world to the
// bridge world.
export const BRIDGE_EVENT = 'quillet-native-bridge';
