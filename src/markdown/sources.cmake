# The library or program each source of markdown/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# The Markdown parser's own process.
quillet_sources(quillet-markdown
  main.cpp
)
