// The offline fixture repository of the engine's tests, built into this test
// program too: the shell's start-up and link tests open its pull request.
#include "host/HostClient.cpp"
#include "host/FixtureRepo.cpp"
