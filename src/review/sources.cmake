# The library or program each source of review/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# Models: no gtkmm and no WebKit (a widget header here does not compile).
quillet_sources(quillet_models
  ActiveCommitRange.h
  ChangedFileTree.cpp
  CodeReference.cpp
  CommitRangeChoice.cpp
  CommitRangeModel.cpp
  DisplayedSnapshot.h
  FileReviewFilter.h
  InlineQuestion.cpp
  LiveStatusText.h
  NativeDiffDisplay.cpp
  NewUUID.h
  PageAction.h
  ReviewFileBrowser.h
  ReviewModel+AgentEvents.cpp
  ReviewModel+Cards.cpp
  ReviewModel+Contents.cpp
  ReviewModel+Events.cpp
  ReviewModel+InlineActions.cpp
  ReviewModel+Loading.cpp
  ReviewModel+Navigation.cpp
  ReviewModel+Selection.cpp
  ReviewModel+Threads.cpp
  ReviewModel+Variants.cpp
  ReviewModel+Viewed.cpp
  ReviewModel.cpp
  ReviewPreferenceValues.cpp
  ReviewPreferences.cpp
  ReviewRenderer.h
  ReviewSnapshot.cpp
  ReviewWindowKey.cpp
)

# Views: widgets over the models.
quillet_sources(quillet_app
  CommitPicker.cpp
  CommitRangeBanner.cpp
)
