#pragma once

#include <memory>

class QApplication;

namespace kinroll {

class frmMain;

// Everything the program does before the event loop: application-wide settings,
// then the main menu built and shown. Benchmarks and tests call it with their own
// QApplication.
std::unique_ptr<frmMain> startKinroll(QApplication &app);

// The whole program: a QApplication, startKinroll, the event loop.
int runKinroll(int argc, char *argv[]);

} // namespace kinroll
