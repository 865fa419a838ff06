# The library or program each source of core/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# Core: JSON records and coroutines, GLib only; shared with the engine.
quillet_sources(quillet_core
  AgentPermission.cpp
  AgentSetting.cpp
  BenchTrace.cpp
  Cancellation.cpp
  CommitRangeRecords.cpp
  CountedText.h
  DiffPayloadReader.cpp
  DiffRecords.cpp
  EngineEvents.cpp
  EngineProtocol.h
  EngineRecords.cpp
  Errors.h
  FeedbackRecords.cpp
  FeedbackVerdict.cpp
  GLibPointers.h
  GioAsync.h
  HugePages.h
  JSONValue.cpp
  JsonDecode.h
  JsonParse.cpp
  MainLoop.cpp
  MarkRuns.h
  ModelAwait.h
  NativeAgent.cpp
  NativeRun.cpp
  OneShot.h
  PRLink.cpp
  PROverviewRecord.cpp
  PrivateReviewNote.cpp
  ResidentMemory.h
  ReviewCheck.cpp
  ReviewDraft.cpp
  ReviewThread.cpp
  RunInWorker.h
  SettingsStore.cpp
  Settle.h
  SharedText.h
  SpawnChild.h
  Task.cpp
  UnicodeText.h
  UtcTimestamp.h
  ViewedSync.cpp
  WhenAll.h
  WidePipe.h
)
