// The page's message types held against the one description of the bridge
// (../messages.json, explained in ../messages.md). Nothing here runs: the
// type check fails when a kind or a member is posted or taken that the
// description does not name, or named there and missing here. What the page
// makes of the application's messages is tested against the description by
// test/messages.test.mjs.

import type description from '../messages.json';
import type { Outgoing } from './bridge';
import type { Incoming } from './types';

type Description = typeof description;
type PageToApp = Description['pageToApp'];
type AppToPage = Description['appToPage'];

type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Holds<T extends true> = T;
type AllHold<T extends Record<string, true>> = T;

type Part<T, P extends string> = T extends Record<P, infer M> ? keyof M : never;
type DescribedMembers<T> = Part<T, 'members'> | Part<T, 'optional'>;
type PostedMembers<K> = Exclude<keyof Extract<Outgoing, { type: K }>, 'type'>;

export type PostedKindsAreDescribed = Holds<Same<Outgoing['type'], keyof PageToApp>>;
export type PostedMembersAreDescribed = AllHold<{
  [K in keyof PageToApp]: Same<DescribedMembers<PageToApp[K]>, PostedMembers<K>>;
}>;
export type TakenKindsAreDescribed = Holds<Same<Incoming['type'], keyof AppToPage>>;
