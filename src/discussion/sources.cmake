# The library or program each source of discussion/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# Models: no gtkmm and no WebKit (a widget header here does not compile).
quillet_sources(quillet_models
  CommentEditor.cpp
  HostingLink.cpp
  PrivateReviewNote+Snapshot.cpp
  ReviewCommentCard.cpp
  ReviewDataModel+Cards.cpp
  ReviewDataModel+Editing.cpp
  ReviewDataModel+Inspector.cpp
  ReviewDataModel.cpp
  ReviewFeedbackModel.cpp
  ReviewSubmissionModel.cpp
  ThreadReplyModel.cpp
  ThreadReplyPreview.h
)

# Views: widgets over the models.
quillet_sources(quillet_app
  CommentEditorSheet.cpp
  DraftsPanel.cpp
  FeedbackPanel.cpp
  InspectorList.h
  InspectorRows.h
  InspectorWidgets.cpp
  NotesPanel.cpp
  ReviewChecksButton.cpp
  ReviewInspector.cpp
  ReviewSubmissionButton.cpp
  ReviewSubmissionSheet.cpp
  SheetHeight.h
  SheetPresenter.h
  SheetShortcuts.cpp
  SheetStyle.cpp
  ThreadReplySheet.cpp
  ThreadsPanel.cpp
)
