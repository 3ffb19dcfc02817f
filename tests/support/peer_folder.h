/*
 * Runs the two command-line programs against a temporary home that holds their configuration,
 * vdirsyncer's status and the shared card folder. The constructor finds the programs, writes both
 * configurations and runs vdirsyncer's discover; ready() tells whether all that worked and must be
 * checked before anything else is used. After that, sync() brings folder and server in step, and
 * listed() reads the folder as it stands, so a change on the server shows only after a sync().
 * Both go through run(), which leaves the output in m_out and a failure's reason in m_why.
 */
#pragma once

// A user's other clients of the same book: vdirsyncer keeping a folder in step with it,
// and khard reading that folder, each with a home of its own.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace kinroll::test {

class PeerFolder
{
public:
    PeerFolder(const QUrl &book, const QString &userName, const QString &password)
    {
        m_vdirsyncer = QStandardPaths::findExecutable(QStringLiteral("vdirsyncer"));
        m_khard = QStandardPaths::findExecutable(QStringLiteral("khard"));
        // Both programs are required, so a machine with one of them is treated like a machine with
        // none, and m_ready stays false.
        if (m_vdirsyncer.isEmpty() || m_khard.isEmpty()) {
            m_why = QStringLiteral("vdirsyncer or khard is not installed (scripts/setup.sh installs them)");
            return;
        }
        QDir(m_home.path()).mkpath(QStringLiteral("cards"));
        QDir(m_home.path()).mkpath(QStringLiteral("status"));
        // The server wins vdirsyncer's own conflicts: the tests change one side at a time.
        write(QStringLiteral("vdirsyncer.conf"),
              QStringLiteral("[general]\nstatus_path = \"%1/status/\"\n\n"
                             "[pair kinroll]\na = \"server\"\nb = \"folder\"\ncollections = null\n"
                             "conflict_resolution = \"a wins\"\n\n"
                             "[storage server]\ntype = \"carddav\"\nurl = \"%2\"\nusername = \"%3\"\n"
                             "password = \"%4\"\n\n"
                             "[storage folder]\ntype = \"filesystem\"\npath = \"%5/\"\nfileext = \".vcf\"\n")
                  .arg(m_home.path(), book.toString(), userName, password, cards()));
        // The editors are /bin/true, which returns at once, so khard has no interactive editor to
        // open.
        write(QStringLiteral("khard.conf"),
              QStringLiteral("[addressbooks]\n[[kinroll]]\npath = %1/\n"
                             "[general]\neditor = /bin/true\nmerge_editor = /bin/true\n")
                  .arg(cards()));
        // vdirsyncer wants a discover before the first sync of a pair; it also contacts the
        // server, so a wrong address or login already shows here.
        m_ready = run(m_vdirsyncer, QStringLiteral("vdirsyncer.conf"), {QStringLiteral("discover")});
    }

    bool ready() const { return m_ready; }
    // Why the folder cannot be used, or what the last peer run said when it failed.
    QString why() const { return m_why; }
    QString cards() const { return m_home.filePath(QStringLiteral("cards")); }
    QString card(const QString &name) const { return QDir(cards()).filePath(name); }
    // Gives bare file names; card() turns one into a path.
    QStringList files() const { return QDir(cards()).entryList({QStringLiteral("*.vcf")}, QDir::Files); }

    bool sync() { return run(m_vdirsyncer, QStringLiteral("vdirsyncer.conf"), {QStringLiteral("sync")}); }
    // khard's --parsable listing, a line a contact; empty after a failure (see why()).
    QStringList listed()
    {
        if (!run(m_khard, QStringLiteral("khard.conf"), {QStringLiteral("list"), QStringLiteral("--parsable")}))
            return {};
        QStringList lines = QString::fromUtf8(m_out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Sorted so that a comparison does not hang on the order khard prints.
        lines.sort();
        return lines;
    }

private:
    void write(const QString &name, const QString &text)
    {
        QFile f(m_home.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8());
    }
    bool run(const QString &program, const QString &config, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All four point into the temporary home, so the programs neither read nor change the
        // configuration and caches of the person running the tests.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            env.insert(QLatin1String(name), m_home.path());
        p.setProcessEnvironment(env);
        p.start(program, QStringList{QStringLiteral("-c"), m_home.filePath(config)} + args);
        // A program that asks a question meets the end of its input instead of waiting for an
        // answer until the time limit.
        p.closeWriteChannel();
        if (!p.waitForFinished(120000)) {
            m_why = QStringLiteral("%1 did not finish within 2 minutes").arg(program);
            return false;
        }
        // Taken before the exit check because the failure text quotes it as well.
        m_out = p.readAllStandardOutput();
        // The exit code has a meaning only after a normal exit, so a crash is tested for
        // separately.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            m_why = QStringLiteral("%1 %2 failed: %3%4")
                        .arg(program, args.join(QLatin1Char(' ')), QString::fromUtf8(m_out),
                             QString::fromUtf8(p.readAllStandardError()));
            return false;
        }
        return true;
    }

    QTemporaryDir m_home;
    QString m_vdirsyncer, m_khard, m_why;
    QByteArray m_out;
    bool m_ready = false;
};

} // namespace kinroll::test
