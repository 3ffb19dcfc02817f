/*
 * Takes the program from its raw arguments to its exit code. runKinroll() first has the command
 * line answered, which may end the run with 0, 1 or 2, then checks for a display, and only then
 * creates the QApplication. startKinroll() sets up that object and shows the menu, after which the
 * event loop runs until it is told to quit. The order matters at both ends: the early checks work
 * without an application object, and the menu and the database connection go before it does.
 */
#include "app/kinroll_app.h"

#include "app/frm_main.h"
#include "data/counter_file.h"
#include "data/module1.h"
#include "data/process_setup.h"
#include "forms/about/frm_about.h"
#include "forms/common/kinroll_style.h"
#include "forms/common/message_box.h"
#include "forms/common/twips_layout.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef KINROLL_VERSION
#error "KINROLL_VERSION and KINROLL_APP_ID come from the build"
#endif

namespace kinroll {

namespace {

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// An answer that could not be written is a failure, as for the GNU tools: 0 only once it is out.
int answer(const QString &text)
{
    print(stdout, text);
    // stdout may be buffered, so a full disk can show only at the flush. ferror() also catches a
    // write that failed earlier, inside fputs().
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    // Saved first, because the calls that follow can change errno.
    const int error = errno;
    print(stderr,
          QStringLiteral("kinroll: write error: %1\n").arg(QString::fromLocal8Bit(std::strerror(error))));
    return 1;
}

} // namespace

std::optional<int> answerCommandLine(const QStringList &arguments, bool *platformNamed)
{
    QCommandLineParser parser;
    // Qt takes its own options as -platform as well as --platform.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Kinroll, a contact register. Started without "
                                                    "options it opens its main menu."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);

    // QApplication reads these from the same command line later; here they are only let through.
    struct QtOption
    {
        const char *name;
        bool takesValue;
    };
    static constexpr QtOption kQtOptions[] = {
        {"platform", true},
        {"platformpluginpath", true},
        {"platformtheme", true},
        {"plugin", true},
        {"qwindowgeometry", true},
        {"geometry", true},
        {"qwindowicon", true},
        {"icon", true},
        {"qwindowtitle", true},
        {"title", true},
        {"session", true},
        {"display", true},
        {"name", true},
        {"visual", true},
        {"style", true},
        {"stylesheet", true},
        {"qmljsdebugger", true},
        {"reverse", false},
        {"testability", false},
        {"nograb", false},
        {"dograb", false},
        {"widgetcount", false},
    };
    for (const QtOption &qt : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name));
        // A value name makes the parser take the next argument along. Without it, "-platform
        // offscreen" would leave "offscreen" as a positional argument, to be refused below.
        if (qt.takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // section() from field 1 on drops the first line of Qt's help text, in favour of the usage
    // line given here.
    const QString usage =
        QStringLiteral("Usage: kinroll [options]\n") + parser.helpText().section(QLatin1Char('\n'), 1) +
        QStringLiteral("\nQt's -style option and QT_STYLE_OVERRIDE are ignored: the windows keep "
                       "their own look.\n");
    QString error;
    // parse() hands errors back, where process() would print them and exit by itself. Errors win
    // over --help: "kinroll --help x" returns 2 because of the stray x.
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    if (!error.isEmpty()) {
        print(stderr, QStringLiteral("kinroll: %1\n").arg(error) + usage);
        return 2;
    }
    // Reached only with a valid command line. After an error the caller's flag keeps its value.
    if (platformNamed)
        *platformNamed = parser.isSet(QStringLiteral("platform"));
    if (parser.isSet(help)) {
        return answer(usage);
    }
    if (parser.isSet(version)) {
        return answer(QStringLiteral("Kinroll %1\n").arg(QStringLiteral(KINROLL_VERSION)));
    }
    return std::nullopt;
}

std::unique_ptr<frmMain> startKinroll(QApplication &app)
{
    // No organisation name: the data folder is then ~/.local/share/Kinroll.
    app.setApplicationName(kApplicationTitle);
    app.setApplicationVersion(QStringLiteral(KINROLL_VERSION));
    // Matches the windows with the desktop entry and the AppStream metadata.
    app.setDesktopFileName(QStringLiteral(KINROLL_APP_ID));
    app.setWindowIcon(kinrollWindowIcon());
    // QApplication has already dealt with any -style option by now, and this replaces its choice.
    app.setStyle(createKinrollStyle());
    installFontSubstitutes();
    // On standard error only: the windows show what they always showed.
    if (const QString warning = counterFolderWarning(); !warning.isEmpty())
        qWarning("%s", qPrintable(warning));
    auto menu = std::make_unique<frmMain>();
    menu->show();
    return menu;
}

int runKinroll(int argc, char *argv[])
{
    reportFileSizeLimitAsWriteError();
    // Before any application object: --help and --version need no display.
    QStringList arguments;
    // Collected by hand because QCoreApplication::arguments() needs an application object. The
    // program name stays first, where the parser expects it.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    bool platformNamed = false;
    if (const std::optional<int> code = answerCommandLine(arguments, &platformNamed))
        return *code;

    // With no display to connect to, QApplication would abort the process, so this gives a
    // readable message and code 1 instead. "kinroll -platform offscreen" passes without a display,
    // and a variable that is set but empty counts as missing.
    if (!platformNamed && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("Kinroll needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    std::unique_ptr<frmMain> menu = startKinroll(app);
    const int code = app.exec();
    // Destroyed here rather than at the end of the scope, so that the menu is gone before the
    // connection is released.
    menu.reset();
    // No database connection may outlive the application object.
    Module1::Release();
    return code;
}

} // namespace kinroll
