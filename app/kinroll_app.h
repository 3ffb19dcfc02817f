#pragma once

#include <QStringList>

#include <memory>
#include <optional>

class QApplication;

namespace kinroll {

class frmMain;

// Kinroll's own options (--help, --version) and Qt's, read before any application object.
// The exit code when the command line is answered (0) or wrong (2, the error and the usage on
// stderr); nullopt when Kinroll should start. `platformNamed`: whether -platform was given.
std::optional<int> answerCommandLine(const QStringList &arguments, bool *platformNamed = nullptr);

// Everything the program does before the event loop: application-wide settings,
// then the main menu built and shown. Benchmarks and tests call it with their own
// QApplication.
std::unique_ptr<frmMain> startKinroll(QApplication &app);

// The whole program: a QApplication, startKinroll, the event loop.
int runKinroll(int argc, char *argv[]);

} // namespace kinroll
