// The engine fixture of the host tests (a clone of acme/widgets with its
// hosting fixture), built into this test program as well, for the diff page
// tests that run the real engine.

#include "host/HostClient.cpp"
#include "host/FixtureRepo.cpp"
