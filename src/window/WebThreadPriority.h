#pragma once

namespace quillet {

// WebKit raises the threads that take its other processes' messages in
// this process to real-time priority wherever it may (as root, or through
// RealtimeKit). Those threads spin on WebKit's allocator lock, yielding
// between tries, while the main thread holds it; a real-time thread yields
// only to real-time threads, so with as many of them spinning as the
// process has cores the main thread gets no core until the kernel throttles
// real-time work, and the window froze for 0.95 s at a time while a large
// message crossed to the page. Nothing in the application needs real time.
//
// Puts every real-time thread of this process back to ordinary scheduling
// and returns how many it changed. WebKit raises a thread on the main loop
// soon after starting it, with its process's connection.
int keepThreadsOrdinary();

} // namespace quillet
