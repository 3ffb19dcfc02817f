// The bench launcher: the program's own start-up, optionally the record form in View
// mode on the register in a given folder, then it quits as soon as it is idle.
//   bench_launcher [--view FOLDER]

#include "app/frm_main.h"
#include "app/kinroll_app.h"
#include "bench/peak_memory.h"
#include "data/module1.h"
#include "data/settings.h"
#include "forms/common/message_box.h"
#include "forms/record/frm_new.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

using namespace kinroll;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setMessageHandler([](const Message &) {});
    std::unique_ptr<frmMain> menu = startKinroll(app);
    std::unique_ptr<frmNew> form;
    const QStringList arguments = QCoreApplication::arguments();
    if (const int at = int(arguments.indexOf(QStringLiteral("--view")));
        at > 0 && at + 1 < arguments.size()) {
        setDatabaseDirectoryForTesting(arguments[at + 1]);
        QDir::setCurrent(arguments[at + 1]);
        form = frmNew::Prepare(FormMode::View);
        if (!form)
            return 1;
        form->show();
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int status = app.exec();
    // The peak for the bench, on the program's standard output.
    std::printf("%ld\n", bench::ownPeakKiB());
    form.reset();
    Module1::Release();
    return status;
}
