# The library or program each source of engine/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# The engine link, GLib only.
quillet_sources(quillet_engine
  AgentRequests.cpp
  DiffRequests.cpp
  DiscussionRequests.cpp
  EngineClient+Framing.cpp
  EngineClient+Requests.cpp
  EngineClient.cpp
  EngineLimits.h
  EngineMethods.cpp
  EngineRequest.cpp
  EngineResults.cpp
  RepoRequests.cpp
  RequestParams.h
)
