# The library or program each source of app/ builds into: every .cpp is
# listed, and every header that has no .cpp of its name (any other header
# goes with its .cpp). Configuring stops at a file listed nowhere or twice
# (src/CMakeLists.txt).

# Models: no gtkmm and no WebKit (a widget header here does not compile).
quillet_sources(quillet_models
  AppResources.cpp
  AppUpdater.cpp
  ProcessExit.cpp
  RunMode.cpp
  Watchdog.cpp
)

# Views and the application shell, which opens the windows.
quillet_sources(quillet_app
  Alert.cpp
  AppDelegate.cpp
  AppMenus.cpp
  AppScenes.cpp
  NativeWorkspace+Links.cpp
  NativeWorkspace+Startup.cpp
  NativeWorkspace.cpp
  OpenPRLinkPanel.cpp
  ResourceErrorView.cpp
  UpdateCommands.cpp
  UpdateSettingsWindow.cpp
  Veltrix.cpp
  WindowFrame.cpp
  WindowRecord.h
)

# The application's own program.
quillet_sources(quillet-app
  ApplicationMain.cpp
)

# The launch program: GIO only.
quillet_sources(quillet
  Launcher.cpp
  main.cpp
)
