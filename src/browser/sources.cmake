# The library or program each source of browser/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# Models: no gtkmm and no WebKit (a widget header here does not compile).
quillet_sources(quillet_models
  CatalogItem.cpp
  PRBrowserModel+Operations.cpp
  PRBrowserModel.cpp
  PRCatalog.cpp
  RelativeDate.cpp
)

# Views: widgets over the models.
quillet_sources(quillet_app
  BrowserFooter.cpp
  BrowserSearchBar.cpp
  BrowserStyle.cpp
  CatalogList.cpp
  FirstRunSetup.cpp
  PRBrowserRow.cpp
  PRBrowserWindow.cpp
  PRLinkPasteMonitor.cpp
  RepositorySidebar.cpp
)
