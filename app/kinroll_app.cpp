#include "app/kinroll_app.h"

#include "app/frm_main.h"
#include "data/module1.h"
#include "forms/common/message_box.h"
#include "forms/common/twips_layout.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleFactory>

#include <cstdio>

namespace kinroll {

std::unique_ptr<frmMain> startKinroll(QApplication &app)
{
    app.setApplicationName(kApplicationTitle);
    app.setOrganizationName(kApplicationTitle);
    // Buttons must be drawn in their back colour; Fusion honours the palette.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    installFontSubstitutes();
    auto menu = std::make_unique<frmMain>();
    menu->show();
    return menu;
}

int runKinroll(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("Kinroll needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    std::unique_ptr<frmMain> menu = startKinroll(app);
    const int code = app.exec();
    menu.reset();
    // No database connection may outlive the application object.
    Module1::Release();
    return code;
}

} // namespace kinroll
