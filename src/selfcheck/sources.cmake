# The library or program each source of selfcheck/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# Views: the self-checks, which drive the review window.
quillet_sources(quillet_app
  AgentSmokeTest.cpp
  InlineInteraction.cpp
  LiveEngineRun.h
  LiveEngineSmokeTest+Drafts.cpp
  LiveEngineSmokeTest+Ranges.cpp
  LiveEngineSmokeTest+Restart.cpp
  LiveEngineSmokeTest.cpp
  PageScript.cpp
  PatchSection.cpp
  ScreenshotExporter.cpp
  SelfCheckEnding.h
  SelfCheckLauncher.cpp
  SelfCheckOutput.cpp
  SelfCheckWait.cpp
  WebKitSmokeTest.cpp
  WindowsSmokeTest.cpp
)
