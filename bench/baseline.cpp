// The smallest Qt program of the menu's kind: a window of seven buttons, shown, that
// quits as soon as it is idle. Start-up and memory are measured against it.

#include "bench/peak_memory.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    for (int i = 1; i <= 7; ++i)
        layout->addWidget(new QPushButton(QStringLiteral("Option %1").arg(i), &window));
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int status = app.exec();
    // The peak for the bench, on the program's standard output.
    std::printf("%ld\n", kinroll::bench::ownPeakKiB());
    return status;
}
