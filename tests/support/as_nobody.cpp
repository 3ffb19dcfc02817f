/*
 * Runs a program as nobody by putting a setpriv command in front of it, and can send the running
 * test case through the same way. Since nobody may be unable to reach the build folder or the
 * source folder, the program and the sanitizers' suppression files are first copied to a folder it
 * can read. The case runner joins these steps: it copies the test program, hands the folder over,
 * starts the one function and data row there, and judges the result by exit code and printed
 * totals. A mark in the child's environment keeps it from starting a further child.
 */
#include "tests/support/as_nobody.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace kinroll::test {

namespace {

// Set in the child, so that a setpriv that did not drop root cannot start it again.
constexpr char kChildMark[] = "KINROLL_TEST_AS_NOBODY";

} // namespace

std::optional<NobodyIds> nobodyIds()
{
    // The entry lies in storage that a later lookup may overwrite, so the two ids are copied out
    // at once.
    const passwd *pw = ::getpwnam("nobody");
    if (!pw)
        return std::nullopt;
    return NobodyIds{pw->pw_uid, pw->pw_gid};
}

bool permissionsIgnored()
{
    // The effective user is asked for because file access is checked against it, not against the
    // real one.
    return ::geteuid() == 0;
}

QStringList asNobodyPrefix(QString *whyNot)
{
    const std::optional<NobodyIds> nobody = nobodyIds();
    QString reason;
    if (!nobody)
        reason = QStringLiteral("this system has no user nobody");
    else if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        reason = QStringLiteral("setpriv (util-linux) is not installed");
    if (!reason.isEmpty()) {
        if (whyNot)
            *whyNot = reason;
        return {};
    }
    // With an id of 65534 this gives "setpriv --reuid=65534 --regid=65534 --clear-groups --".
    // Without --clear-groups the program would keep root's supplementary groups and the access
    // they grant.
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(nobody->uid),
            QStringLiteral("--regid=%1").arg(nobody->gid), QStringLiteral("--clear-groups"),
            QStringLiteral("--")};
}

// Changes this one entry only: what lies inside a folder keeps its owner and has to be handed over
// by itself. False also when there is no user nobody.
bool giveToNobody(const QString &path)
{
    const std::optional<NobodyIds> nobody = nobodyIds();
    return nobody && ::lchown(QFile::encodeName(path).constData(), nobody->uid, nobody->gid) == 0;
}

QString copyForNobody(const QString &program, const QString &folder)
{
    const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
    // QFile::copy() does not overwrite, so a copy left from before would make it fail.
    QFile::remove(copy);
    // The copy still belongs to the caller, so nobody depends on the read and execute bits for
    // others; the mode comes to 0755.
    if (!QFile::copy(program, copy) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return QString();
    return copy;
}

QProcessEnvironment environmentForNobody(QProcessEnvironment environment, const QString &folder)
{
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const QString variable = QString::fromLatin1(name);
        if (!environment.contains(variable))
            continue;
        // For example "halt_on_error=1:suppressions=/src/a.supp" in UBSAN_OPTIONS keeps its first
        // option, and the second then names ubsan_options-a.supp in `folder`.
        QStringList options = environment.value(variable).split(QLatin1Char(':'));
        for (QString &option : options) {
            const QLatin1String key("suppressions=");
            if (!option.startsWith(key))
                continue;
            const QString original = option.mid(key.size());
            // The variable's name in front keeps apart files of the same name that two sanitizers
            // use.
            const QString copy =
                QDir(folder).filePath(variable.toLower() + QLatin1Char('-') + QFileInfo(original).fileName());
            QFile::remove(copy);
            // When the copy fails, the option keeps its old path.
            if (QFile::copy(original, copy) &&
                QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                QFile::ReadOther))
                option = key + copy;
        }
        environment.insert(variable, options.join(QLatin1Char(':')));
    }
    return environment;
}

QString runCurrentCaseAsNobody()
{
    if (qEnvironmentVariableIsSet(kChildMark))
        return QStringLiteral("still root after setpriv");
    QString whyNot;
    const QStringList prefix = asNobodyPrefix(&whyNot);
    if (prefix.isEmpty())
        return QStringLiteral("cannot run this case as nobody: ") + whyNot;

    // A folder of nobody's own, with a copy of this program in it: the build folder
    // may lie where nobody cannot reach.
    QTemporaryDir home;
    if (!home.isValid())
        return QStringLiteral("no temporary folder: ") + home.errorString();
    const QString program = copyForNobody(QCoreApplication::applicationFilePath(), home.path());
    if (program.isEmpty())
        return QStringLiteral("cannot copy the test program into ") + home.path();
    // The temporary folder is open to its owner only, so nobody must own it to get in. The program
    // inside stays root's and is runnable through its mode.
    if (!giveToNobody(home.path()))
        return QStringLiteral("cannot hand %1 to nobody").arg(home.path());

    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromLocal8Bit(QTest::currentDataTag());
    QProcessEnvironment environment =
        environmentForNobody(QProcessEnvironment::systemEnvironment(), home.path());
    // The inherited values may point to root's own folders, where nobody cannot write.
    for (const char *name : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR"})
        environment.insert(QString::fromLatin1(name), home.path());
    environment.insert(QString::fromLatin1(kChildMark), QStringLiteral("1"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(home.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Qt Test takes "function:tag" and runs just that data row; without a tag the name alone is
    // passed.
    child.start(prefix.first(),
                prefix.mid(1) +
                    QStringList{program, tag.isEmpty() ? function : function + QLatin1Char(':') + tag});
    // Also false at once when the child could not be started; the text returned then carries the
    // process's error.
    if (!child.waitForFinished(240 * 1000)) {
        child.kill();
        child.waitForFinished();
        return QStringLiteral("the run as nobody did not end: ") + child.errorString();
    }
    // Three signs must agree: exit code 0, a result line naming the function, and totals with
    // nothing failed or skipped. Exit code 0 alone would also let a skipped case through.
    const QString output = QString::fromLocal8Bit(child.readAll());
    // Passed, and really run: a case that skips as nobody proves nothing either.
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                        output.contains(QStringLiteral("::%1(").arg(function)) &&
                        output.contains(QLatin1String(" passed, 0 failed, 0 skipped"));
    return passed ? QString() : QStringLiteral("as nobody:\n") + output;
}

} // namespace kinroll::test
