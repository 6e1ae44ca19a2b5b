// The settings window, shown as a sheet over the main window.
#pragma once

class QWidget;

class FCSettingsVC {
public:
  // Whether the settings window is built; the Preferences command stays disabled until then.
  static bool exists();
  // Opens the settings sheet over the given main window.
  static void showSheet(QWidget *mainWindow);
};
