# The library or program each source of window/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# Views: the review window with its diff page, and the helpers every family
# of views shares (style sheets, icons, accessible labels, dialog shortcuts).
quillet_sources(quillet_app
  AccessibleLabel.h
  BundleSchemeHandler.cpp
  ChangedFilesOutline.cpp
  ClipboardText.cpp
  CopyFeedback.cpp
  DialogShortcuts.cpp
  EditorLength.cpp
  EditorWrap.cpp
  DiffDisplayButton.cpp
  EncodedPush.cpp
  FileOutlineItem.cpp
  FileSidebar.cpp
  FileTreeCell.cpp
  IconImage.h
  PRMetadataHeader.cpp
  PageMessage.cpp
  PageOutbox.cpp
  PagePush.cpp
  PaintProbe.cpp
  ReviewBridgeRequests.cpp
  ReviewKeyboard.cpp
  ReviewLoading.h
  ReviewPageCoordinator+Comments.cpp
  ReviewPageCoordinator+Files.cpp
  ReviewPageCoordinator+Navigation.cpp
  ReviewPageCoordinator+Overview.cpp
  ReviewPageCoordinator+Pushes.cpp
  ReviewPageCoordinator.cpp
  ReviewWebView.cpp
  ReviewWebViewParts.h
  ReviewWebViewPool.cpp
  ReviewWebViewPushes.cpp
  ReviewWindow.cpp
  ScrollbarRoom.h
  StatusBar.cpp
  StyleSheet.cpp
  SymbolIcons.cpp
  TextViewLayout.h
  TooltipText.h
  WebRenderingPolicy.cpp
  WebThreadPriority.cpp
  WindowActivityWatch.cpp
)
