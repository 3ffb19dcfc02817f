#pragma once

// Running a test's program as the user nobody. The suite runs as root in CI, where file
// permissions do not hold; the cases about unreadable and read-only files prove
// something only when their program runs as somebody the permissions bind.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <optional>
#include <sys/types.h>

namespace kinroll::test {

struct NobodyIds
{
    uid_t uid;
    gid_t gid;
};

// The user nobody and its group; none on a system without that user.
std::optional<NobodyIds> nobodyIds();

// Root, whom file permissions do not bind.
bool permissionsIgnored();

// The command that runs a program as nobody ("setpriv", its options, "--"; the program
// and its arguments go after it), or an empty list with the reason in `whyNot`.
QStringList asNobodyPrefix(QString *whyNot = nullptr);

// Hands `path` (not what a link leads to) to nobody.
bool giveToNobody(const QString &path);

// Where the clone lies is the caller's choice, and nobody may not reach it: what a program
// run as nobody reads from there must be copied into a folder nobody may read.
// A copy of `program` in `folder`, runnable by anyone; empty when it could not be made.
QString copyForNobody(const QString &program, const QString &folder);
// `environment` with each file the sanitizers' options name (their suppressions) replaced
// by a copy in `folder`, readable by anyone; a sanitizer that cannot read one ends the
// program with status 1.
QProcessEnvironment environmentForNobody(QProcessEnvironment environment, const QString &folder);

// Runs the current case (its function and data row) in a copy of this test program as
// nobody, in a folder of nobody's own. Empty when it passed there; else what went wrong.
QString runCurrentCaseAsNobody();

} // namespace kinroll::test

// As root, the case runs again as nobody and passes or fails as it does there.
#define KINROLL_AS_NOBODY_WHEN_ROOT()                                                                        \
    do {                                                                                                     \
        if (::kinroll::test::permissionsIgnored()) {                                                         \
            const QString nobodyFailure = ::kinroll::test::runCurrentCaseAsNobody();                         \
            QVERIFY2(nobodyFailure.isEmpty(), qPrintable(nobodyFailure));                                    \
            return;                                                                                          \
        }                                                                                                    \
    } while (false)
