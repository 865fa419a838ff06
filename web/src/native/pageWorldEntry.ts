// The user script built from pageWorld.ts.
import { installPageWorld } from './pageWorld';

installPageWorld(window);
