# The library or program each source of agent/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# Models: no gtkmm and no WebKit (a widget header here does not compile).
quillet_sources(quillet_models
  AgentMessage.h
  AgentModel+Controls.cpp
  AgentModel.cpp
  CmarkDocument.h
  GrowingText.h
  InlinePieces.cpp
  MarkdownProcess.cpp
  MarkdownWire.cpp
  OverviewModel.cpp
  OverviewWireState.cpp
  PackedBlocks.cpp
  TranscriptBlocks.cpp
  TranscriptInline.cpp
  TranscriptLinks.cpp
)

# Views: widgets over the models.
quillet_sources(quillet_app
  AgentMenuRows.h
  AgentMessageView.cpp
  AgentToolList.cpp
  AgentPanel+Composer.cpp
  AgentPanel.cpp
  AgentSettingMenu.cpp
  AgentStyle.cpp
  KeptSlots.h
  OverviewRow.cpp
  TranscriptCode.cpp
  TranscriptColumn+Groups.cpp
  TranscriptColumn.cpp
  TranscriptImages.cpp
  TranscriptLabel+PieceGroups.cpp
  TranscriptLabel.cpp
  TranscriptScroll.cpp
  TranscriptTableView.cpp
  TranscriptText+Parse.cpp
  TranscriptText+Pieces.cpp
  TranscriptText.cpp
)
