// The record form on a server store where it departs from the file: a server out of
// reach is named, a commit nobody answered is reported and settled once back, and
// the next id follows other machines. The server here is the test's own, so that it
// can be stopped and started again.

#include "data/module1.h"
#include "data/postgres/postgres_address_store.h"
#include "data/settings.h"
#include "tests/data/silent_proxy.h"
#include "tests/record/record_fixture.h"
#include "tests/support/message_recorder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace kinroll;
using kinroll::test::MessageRecorder;
using kinroll::test::RegisterFixture;
using kinroll::test::sampleRecord;
using kinroll::test::typeRecord;

// Lets the write point be a column of a test table, whose values are held as QVariant.
Q_DECLARE_METATYPE(kinroll::PostgresWritePoint)

namespace {

// The id is left empty because the form gives it. The line break in the comments checks that text
// of several lines gets through the form as well.
AddressRecord typedRecord()
{
    AddressRecord r = sampleRecord(QString(), QStringLiteral("Typed"), QStringLiteral("Female"));
    r.setValue(Field::Comments, QStringLiteral("first line\nsecond line"));
    return r;
}

// Gives each row as id and last name, such as "7:Typed", with the id's padding trimmed. Comparing
// the whole list also shows a missing row, a duplicate or a changed order.
QStringList lastNames(const QList<AddressRecord> &rows)
{
    QStringList names;
    for (const AddressRecord &r : rows)
        names << r.text(Field::AddressId).trimmed() + QLatin1Char(':') + r.text(Field::LastName);
    return names;
}

// For the hook's lifetime, every write of the server store meets `action` at `point`.
class WriteHook
{
public:
    // Both arguments are captured by value, because the store calls the hook long after this
    // constructor has returned. There is one hook for the whole process, so two of these must not
    // overlap: the later one replaces the earlier, and the first to end removes whichever is set.
    WriteHook(PostgresWritePoint point, std::function<void(int socket)> action)
    {
        setPostgresWriteHookForTesting([point, action](PostgresWritePoint at, int socket) {
            if (at == point)
                action(socket);
        });
    }
    ~WriteHook() { setPostgresWriteHookForTesting({}); }
};

} // namespace

// All tests here share one PostgreSQL server that lives in a temporary folder and is driven by a
// script. A test may stop it, but has to start it again before it reads rows through the fixture.
class TestServerForm : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls these three itself: the first once before all tests, the second once after
    // them, and init before every test and every row of its table.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void createInterrupted_data();
    void createInterrupted();
    void unreachableServerIsNamed();
    void formDoesNotOpenWithoutServer();
    void nextIdFollowsOtherMachines_data();
    void nextIdFollowsOtherMachines();
    void serverRefusesTheWrite_data();
    void serverRefusesTheWrite();
    void oneConnectionAnOpening();
    void restartBetweenActions_data();
    void restartBetweenActions();
    void createMeetsAnIdAnImportTook();
    void silentAtCommit_data();
    void silentAtCommit();

private:
    // Runs the script with the command, the server's folder and, if given, a mode such as
    // "immediate". It blocks until the script ends, so the next line can rely on the server being
    // up or down. A script that cannot be run, crashes or exits with anything but 0 gives false.
    bool server(const QString &command, const QString &mode = QString())
    {
        QStringList args{m_script, command, m_serverDir};
        if (!mode.isEmpty())
            args << mode;
        return QProcess::execute(QStringLiteral("bash"), args) == 0;
    }

    // Holds the server's folder and deletes it when the test object goes, so the server has to be
    // removed before that, in cleanupTestCase.
    QTemporaryDir m_root;
    QString m_script;
    QString m_serverDir;
    // Stays false in a skipped run, where cleanupTestCase then has no server to remove.
    bool m_started = false;
};

void TestServerForm::initTestCase()
{
    m_script = qEnvironmentVariable("KINROLL_TEST_PG_SCRIPT");
    // Skipping in initTestCase skips every test of the class, so none of them runs without a
    // server.
    if (m_script.isEmpty())
        QSKIP("no test PostgreSQL: KINROLL_TEST_PG_SCRIPT is unset (scripts/test.sh sets it)");
    QVERIFY(m_root.isValid());
    // The server runs as another user when the tests run as root: it has to get in.
    QVERIFY(QFile::setPermissions(m_root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ExeGroup | QFile::ExeOther));
    m_serverDir = m_root.filePath(QStringLiteral("server"));
    QVERIFY(server(QStringLiteral("init")));
    QVERIFY(server(QStringLiteral("start")));
    m_started = true;
    // A host that is an absolute path makes the PostgreSQL client use the Unix socket in that
    // folder; the port is then part of the socket's file name. The variables are set here because
    // the fixtures are built only later, in the tests.
    qputenv("KINROLL_TEST_PG_HOST", m_serverDir.toUtf8());
    qputenv("KINROLL_TEST_PG_PORT", "5432");
    qputenv("KINROLL_TEST_ENGINE", "postgresql");
}

void TestServerForm::cleanupTestCase()
{
    if (m_started)
        server(QStringLiteral("remove"));
}

// The result is not checked, as the server is normally still running when this is called.
void TestServerForm::init()
{
    // A test that failed with the server down leaves it for the next one up.
    server(QStringLiteral("start"));
}

void TestServerForm::createInterrupted_data()
{
    // Each row names the moment of the interruption, then whether the row is in the table after
    // the restart, and whether the first message can already say so.
    QTest::addColumn<PostgresWritePoint>("point");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("knownAtOnce");
    QTest::addColumn<bool>("sameForm"); // settled by pressing Create again, not by the next opening
    QTest::addColumn<bool>("edited");   // a field changed before pressing Create again

    // The server goes before the row is sent, so it is certain at once that nothing was stored.
    QTest::newRow("before the row, stopped")
        << PostgresWritePoint::BeforeStatement << false << true << false << false;
    // Nothing is stored here either, but the form cannot tell: with the commit under way, a lost
    // connection looks the same whether or not the server carried it out.
    QTest::newRow("before the commit, stopped; next opening")
        << PostgresWritePoint::BeforeCommit << false << false << false << false;
    QTest::newRow("before the commit, stopped; Create again")
        << PostgresWritePoint::BeforeCommit << false << false << true << false;
    QTest::newRow("before the commit, stopped; edited, Create again")
        << PostgresWritePoint::BeforeCommit << false << false << true << true;
    // The commit did go through and only its answer is missing, so the form has to find the row
    // later instead of storing it again.
    QTest::newRow("commit sent, answer lost; next opening")
        << PostgresWritePoint::CommitSent << true << false << false << false;
    QTest::newRow("commit sent, answer lost; Create again")
        << PostgresWritePoint::CommitSent << true << false << true << false;
    QTest::newRow("commit sent, answer lost; edited, Create again")
        << PostgresWritePoint::CommitSent << true << false << true << true;
}

void TestServerForm::createInterrupted()
{
    QFETCH(PostgresWritePoint, point);
    QFETCH(bool, stored);
    QFETCH(bool, knownAtOnce);
    QFETCH(bool, sameForm);
    QFETCH(bool, edited);
    RegisterFixture fixture;
    // The register is empty, so the form takes its id, 7, from the counter.
    fixture.writeCounter("7\r\n");
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    const AddressRecord typed = typedRecord();
    typeRecord(*form, typed);
    {
        // The answer to a commit is lost when, once the server has committed, the
        // connection's socket is swapped for a dead end; otherwise the server itself
        // goes down at once.
        WriteHook hook(point, [&](int socket) {
            if (point != PostgresWritePoint::CommitSent) {
                QVERIFY(server(QStringLiteral("stop"), QStringLiteral("immediate")));
                return;
            }
            // A session of its own sees the row only once it is committed. Waiting for the count
            // of 1 makes sure the commit has gone through before the connection is cut; cutting at
            // once would leave the outcome to chance.
            const test::PgSession other(fixture.serverDatabase().server(),
                                        fixture.serverDatabase().server().database);
            QTRY_COMPARE(other.value(QStringLiteral("SELECT count(*) FROM \"Address\"")),
                         QStringLiteral("1"));
            // dup2 puts the dead end under the same descriptor number, so the client goes on using
            // the number it knows but gets no answer there.
            const int deadEnd = ::open("/dev/null", O_RDWR);
            QVERIFY(deadEnd >= 0 && ::dup2(deadEnd, socket) == socket);
            ::close(deadEnd);
        });
        form->cmdCreate->click();
    }
    QCOMPARE(messages.messages().size(), 1);
    const QString first = messages.texts().first();
    // The two openings of the message differ in what the user may do next: retype nothing and try
    // again, or wait until the outcome is known.
    if (knownAtOnce)
        QVERIFY2(first.startsWith(QLatin1String("The record could not be stored: ")) &&
                     first.endsWith(QLatin1String("Nothing has been stored; what you typed is still here.")),
                 qPrintable(first));
    else
        QVERIFY2(first.startsWith(QLatin1String("Whether the record was stored cannot be known yet: ")),
                 qPrintable(first));
    QVERIFY(form->isVisible());
    // The counter moves on only after a confirmed store, so an unsettled try leaves it at 7.
    QCOMPARE(fixture.counterBytes(), QByteArray("7\r\n"));

    // The rows are read from the server, so it has to be back first.
    QVERIFY(server(QStringLiteral("start")));
    // Whole or not at all.
    QCOMPARE(lastNames(fixture.rows()), stored ? QStringList{QStringLiteral("7:Typed")} : QStringList());
    messages.clear();

    // The next opening tells this verdict, and so does the same form when the record was edited in
    // between and the first try had been stored.
    const QString verdictOf7 = stored ? QStringLiteral("The record with the id 7, whose storing could not be "
                                                       "confirmed before, has been stored.")
                                      : QStringLiteral("The record with the id 7, whose storing could not be "
                                                       "confirmed before, has not been stored. Please create "
                                                       "it again.");
    if (sameForm && edited) {
        // No longer the same record: what became of the first try is told all the same, first.
        test::setFieldText(*form, Field::LastName, QStringLiteral("Fixed"));
        form->cmdCreate->click();
        // If the first try was stored, the edited record is a different one and cannot have the id
        // 7 too: the verdict comes first, then the offer of 8. If it was not stored, 7 is still
        // free, and this press stores the edited record under it with a single message.
        QStringList told{stored ? verdictOf7
                                : QStringLiteral("The earlier try had not stored the record; it has been "
                                                 "stored now, with the id 7.")};
        if (stored)
            told << QStringLiteral(
                "The id 7 is already taken by a stored record, so nothing has been stored. "
                "The record now gets the next free id, 8: press \"Create Address\" again "
                "to store it.");
        QCOMPARE(messages.texts(), told);
        // The press before only moved the form on to the id 8; it takes this second one to store
        // "8:Fixed".
        if (stored) {
            messages.clear();
            form->cmdCreate->click();
            QCOMPARE(messages.texts(), QStringList());
        }
        QVERIFY(!form->isVisible());
    } else if (sameForm) {
        // The record is unchanged, so a stored first try is recognised as this very record. The
        // form then closes without adding a second row.
        form->cmdCreate->click();
        const QString told = stored
                                 ? QStringLiteral("The record had been stored after all, with the id 7; it "
                                                  "has not been stored twice.")
                                 : QStringLiteral("The earlier try had not stored the record; it has been "
                                                  "stored now, with the id 7.");
        QCOMPARE(messages.texts(), QStringList{told});
        QVERIFY(!form->isVisible());
    } else {
        form->close();
        form = test::openForm(FormMode::Create);
        QVERIFY(form);
        // An outcome that was known at once leaves nothing to settle, so the next opening says
        // nothing.
        if (!knownAtOnce) {
            QCOMPARE(messages.texts(), QStringList{verdictOf7});
        } else {
            QCOMPARE(messages.texts(), QStringList());
        }
        // One past the stored id when it went in, else the counter's id again.
        QCOMPARE(form->lblAccount->text(), stored ? QStringLiteral("8    ") : QStringLiteral("7    "));
        // Drops the verdict, so that the check after the next Create sees only that Create's
        // messages.
        messages.clear();
        typeRecord(*form, typed);
        form->cmdCreate->click();
        QCOMPARE(messages.texts(), QStringList());
        QVERIFY(!form->isVisible());
    }
    // The next Create works, and nothing is there twice.
    const QString second = edited ? QStringLiteral("Fixed") : QStringLiteral("Typed");
    // A first try that was not stored leaves 7 free, and the second record takes it. One that was
    // stored stays alone if the same record was sent again. In the other cases the second record
    // follows as 8, for example "7:Typed", "8:Fixed" after an edit.
    const QStringList expected = !stored ? QStringList{QStringLiteral("7:") + second}
                                 : sameForm && !edited
                                     ? QStringList{QStringLiteral("7:Typed")}
                                     : QStringList{QStringLiteral("7:Typed"), QStringLiteral("8:") + second};
    QCOMPARE(lastNames(fixture.rows()), expected);
}

void TestServerForm::unreachableServerIsNamed()
{
    RegisterFixture fixture;
    fixture.addRows({sampleRecord(QStringLiteral("1    "), QStringLiteral("Adams")),
                     sampleRecord(QStringLiteral("2    "), QStringLiteral("Baker"))});
    MessageRecorder messages;
    // Both forms are opened while the server is up, so the messages below come from the step and
    // the lookup, not from an opening.
    auto view = test::openForm(FormMode::View);
    auto find = test::openForm(FormMode::Find);
    QVERIFY(view && find);
    QCOMPARE(view->ReadRecord().text(Field::LastName), QStringLiteral("Adams"));

    QVERIFY(server(QStringLiteral("stop")));
    view->cmdNext->click();
    QCOMPARE(messages.messages().size(), 1);
    QVERIFY2(messages.texts().first().startsWith(QLatin1String("The next address could not be read: ")),
             qPrintable(messages.texts().first()));
    // A step that fails leaves the record on show as it was.
    QCOMPARE(view->ReadRecord().text(Field::LastName), QStringLiteral("Adams"));
    messages.clear();
    test::lookUp(*find, QStringLiteral("2"));
    QCOMPARE(messages.messages().size(), 1);
    QVERIFY2(messages.texts().first().startsWith(QLatin1String("The address could not be looked up: ")),
             qPrintable(messages.texts().first()));

    // Back again: the same opening goes on where it was.
    QVERIFY(server(QStringLiteral("start")));
    messages.clear();
    // Baker is the second of two rows, so the failed press cannot have moved the position: had it
    // done so, this one would step past the end.
    view->cmdNext->click();
    QCOMPARE(view->ReadRecord().text(Field::LastName), QStringLiteral("Baker"));
    test::lookUp(*find, QStringLiteral("2"));
    QCOMPARE(find->ReadRecord().text(Field::LastName), QStringLiteral("Baker"));
    QCOMPARE(messages.texts(), QStringList());
}

void TestServerForm::formDoesNotOpenWithoutServer()
{
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    QVERIFY(server(QStringLiteral("stop")));
    MessageRecorder messages;
    // With the server down, openForm gives no form, and the reason is the one message checked
    // next.
    QVERIFY(!test::openForm(FormMode::Create));
    QCOMPARE(messages.messages().size(), 1);
    const QString text = messages.texts().first();
    QVERIFY2(text.startsWith(QLatin1String("Kinroll could not connect to the PostgreSQL server ")),
             qPrintable(text));
    // The server's folder is its host here, so the message has to contain it to name the server.
    QVERIFY2(text.contains(m_serverDir), qPrintable(text));
    QVERIFY(server(QStringLiteral("start")));
    messages.clear();
    // The same fixture opens once the server is back, so the failed try has left nothing in the
    // way.
    QVERIFY(test::openForm(FormMode::Create));
    QCOMPARE(messages.texts(), QStringList());
}

void TestServerForm::nextIdFollowsOtherMachines_data()
{
    QTest::addColumn<QByteArray>("counter");
    QTest::addColumn<QStringList>("storedIds");
    QTest::addColumn<QString>("shown");
    // The form shows the larger of the counter's id and one past the highest stored id. Here that
    // is 10 from the stored 9, against the counter's 7.
    QTest::newRow("others went beyond") << QByteArray("7\r\n") << QStringList{"7", "8", "9"} << "10   ";
    QTest::newRow("others at the counter's id") << QByteArray("9\r\n") << QStringList{"9"} << "10   ";
    // One past the highest stored id would be 10, but the counter already stands at 12.
    QTest::newRow("counter ahead") << QByteArray("12\r\n") << QStringList{"3", "9"} << "12   ";
    QTest::newRow("empty register") << QByteArray("7\r\n") << QStringList{} << "7    ";
    // One past 32767 is not offered. The counter's 7, which no stored record has, is shown
    // instead.
    QTest::newRow("last id given elsewhere") << QByteArray("7\r\n") << QStringList{"32767"} << "7    ";
}

void TestServerForm::nextIdFollowsOtherMachines()
{
    QFETCH(QByteArray, counter);
    QFETCH(QStringList, storedIds);
    QFETCH(QString, shown);
    RegisterFixture fixture;
    fixture.writeCounter(counter);
    for (const QString &id : storedIds)
        fixture.addRows({sampleRecord(id, QStringLiteral("Other"))});
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    QCOMPARE(form->lblAccount->text(), shown);
    // An id other than the counter's is shown without a message, as nothing has gone wrong.
    QCOMPARE(messages.texts(), QStringList());
}

void TestServerForm::serverRefusesTheWrite_data()
{
    // The event is the SQL statement the trigger refuses, and the message is the full text
    // expected, with the server's reason after the colon.
    QTest::addColumn<FormMode>("mode");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("message");
    QTest::newRow("create")
        << FormMode::Create << "INSERT"
        << "The record could not be stored: the disk is full. Nothing has been stored; what "
           "you typed is still here.";
    QTest::newRow("modify")
        << FormMode::Modify << "UPDATE"
        << "Your changes could not be saved: the disk is full. The stored address is as it "
           "was.";
    QTest::newRow("delete") << FormMode::Delete << "DELETE"
                            << "The address could not be deleted: the disk is full. It is still stored.";
}

void TestServerForm::serverRefusesTheWrite()
{
    QFETCH(FormMode, mode);
    QFETCH(QString, event);
    QFETCH(QString, message);
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    const AddressRecord before = sampleRecord(QStringLiteral("3    "), QStringLiteral("Ames"));
    // Stored before the trigger exists; the INSERT row's trigger would otherwise refuse this
    // record too.
    fixture.addRows({before});
    test::PgSession session(fixture.serverDatabase().server(), fixture.serverDatabase().server().database);
    // The exception's text is what the form's message has to repeat. exec gives an empty text when
    // the statement went through, so a failure shows up in the comparison.
    QCOMPARE(session.exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                         "$$BEGIN RAISE EXCEPTION 'the disk is full'; END$$")),
             QString());
    // A trigger that raises before the row is written aborts the statement, so the table stays as
    // it was.
    QCOMPARE(session.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON \"Address\" FOR EACH ROW "
                                         "EXECUTE FUNCTION refuse()")
                              .arg(event)),
             QString());
    MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    if (mode == FormMode::Create) {
        typeRecord(*form, typedRecord());
    } else {
        test::lookUp(*form, QStringLiteral("3"));
        // The edit gives Modify something to save; Delete needs only the lookup.
        if (mode == FormMode::Modify)
            test::setFieldText(*form, Field::City, QStringLiteral("Elsewhere"));
    }
    // The same button carries out the action in all three modes.
    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList{message});
    QVERIFY(form->isVisible());
    QCOMPARE(fixture.rows(), QList<AddressRecord>{before});
}

// Both cursors of an opening share one connection to the server.
void TestServerForm::oneConnectionAnOpening()
{
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    test::PgSession session(fixture.serverDatabase().server(), fixture.serverDatabase().server().database);
    // Counted by application name within the fixture's database. The test's own session is open by
    // now and is not among them, as the 0 below shows.
    const QString kinrollConnections = QStringLiteral(
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Kinroll' AND datname = current_database()");
    // Drops what an earlier opening may have left in Module1, so that the count starts from
    // nothing.
    Module1::Release();
    QCOMPARE(session.value(kinrollConnections), QStringLiteral("0"));
    // In the second round an old connection left open would make the count 2.
    for (const FormMode mode : {FormMode::Create, FormMode::Find}) {
        auto form = test::openForm(mode);
        QVERIFY(form);
        // The previous opening's handles are replaced, and their connection closed.
        QTRY_COMPARE(session.value(kinrollConnections), QStringLiteral("1"));
    }
    // Module1 keeps the last opening's handles after its form is gone, so they are released here.
    Module1::Release();
}

void TestServerForm::restartBetweenActions_data()
{
    QTest::addColumn<FormMode>("mode");
    QTest::newRow("browse step") << FormMode::View;
    QTest::newRow("lookup") << FormMode::Find;
    QTest::newRow("create") << FormMode::Create;
}

// The server restarted while the form stood open: its next action goes through at
// the first press, as nothing of it had reached the old connection.
void TestServerForm::restartBetweenActions()
{
    QFETCH(FormMode, mode);
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    fixture.addRows({sampleRecord(QStringLiteral("1    "), QStringLiteral("Adams")),
                     sampleRecord(QStringLiteral("2    "), QStringLiteral("Baker"))});
    MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    if (mode == FormMode::Create)
        typeRecord(*form, typedRecord());
    // Stopping ends the connection the form has held since its opening; starting gives it a server
    // it has to connect to anew.
    QVERIFY(server(QStringLiteral("stop")));
    QVERIFY(server(QStringLiteral("start")));
    if (mode == FormMode::View) {
        form->cmdNext->click();
        QCOMPARE(form->ReadRecord().text(Field::LastName), QStringLiteral("Baker"));
    } else if (mode == FormMode::Find) {
        test::lookUp(*form, QStringLiteral("2"));
        QCOMPARE(form->ReadRecord().text(Field::LastName), QStringLiteral("Baker"));
    } else {
        form->cmdCreate->click();
        QVERIFY(!form->isVisible());
        // The new record has the id 7 because the counter is ahead of the 3 that would follow the
        // stored rows.
        QCOMPARE(lastNames(fixture.rows()), (QStringList{QStringLiteral("1:Adams"), QStringLiteral("2:Baker"),
                                                         QStringLiteral("7:Typed")}));
    }
    // The new connection is made without a word to the user.
    QCOMPARE(messages.texts(), QStringList());
}

// An import on another machine took the id the form shows: the form says so and
// offers the next free one, as with a Create elsewhere.
void TestServerForm::createMeetsAnIdAnImportTook()
{
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    MessageRecorder messages;
    auto form = test::openForm(FormMode::Create);
    QVERIFY(form);
    QCOMPARE(form->lblAccount->text(), QStringLiteral("7    "));
    typeRecord(*form, typedRecord());
    std::vector<AddressRecord> imported{sampleRecord(QString(), QStringLiteral("ImportedA")),
                                        sampleRecord(QString(), QStringLiteral("ImportedB"))};
    // The import goes straight to the fixture's store, past the open form, which still shows 7.
    // The function handed over ignores its arguments and always plans the ids 7 and 8, one for
    // each imported record.
    const WriteResult stored =
        fixture.store().insertNew(imported, [](const std::function<bool(int)> &, std::optional<int>) {
            return IdPlan{{7, 8}, QString()};
        });
    QVERIFY2(stored.ok(), qPrintable(stored.error));
    // The first press stores nothing, as 7 is taken. The id offered is 9 and not 8, because the
    // import took both.
    form->cmdCreate->click();
    QCOMPARE(messages.texts(),
             QStringList{
                 QStringLiteral("The id 7 is already taken by a stored record, so nothing has been stored. "
                                "The record now gets the next free id, 9: press \"Create Address\" again "
                                "to store it.")});
    messages.clear();
    form->cmdCreate->click();
    QCOMPARE(messages.texts(), QStringList());
    QVERIFY(!form->isVisible());
    QCOMPARE(lastNames(fixture.rows()),
             (QStringList{QStringLiteral("7:ImportedA"), QStringLiteral("8:ImportedB"),
                          QStringLiteral("9:Typed")}));
}

void TestServerForm::silentAtCommit_data()
{
    QTest::addColumn<FormMode>("mode");
    // These are only the beginnings of the messages, which is why the check uses startsWith.
    QTest::addColumn<QString>("told"); // %1: the server's words
    QTest::newRow("create") << FormMode::Create
                            << "Whether the record was stored cannot be known yet: %1. Kinroll will find ";
    QTest::newRow("modify") << FormMode::Modify
                            << "Whether your changes were saved cannot be known: %1. Look the "
                               "address up again once the server can";
    QTest::newRow("delete") << FormMode::Delete
                            << "Whether the address was deleted cannot be known: %1. Look it "
                               "up again once the server can be reached.";
}

// A server that stops answering at the commit: the form says so within the bound,
// instead of standing blocked.
void TestServerForm::silentAtCommit()
{
    QFETCH(FormMode, mode);
    QFETCH(QString, told);
    RegisterFixture fixture;
    fixture.writeCounter("7\r\n");
    const AddressRecord before = sampleRecord(QStringLiteral("3    "), QStringLiteral("Ames"));
    fixture.addRows({before});
    // The proxy needs the real server's address, so it is read before the saved settings are
    // turned towards the proxy.
    const ServerSettings direct = fixture.serverDatabase().server();
    test::SilentProxy proxy(direct.host, direct.port, test::SilentProxy::At::Commit);
    QVERIFY(proxy.ready());
    // The form connects by the saved settings, so only their host is changed, to the proxy's
    // folder. This has to be done before the form opens.
    StoreSettings settings = loadStoreSettings();
    settings.server.host = proxy.folder();
    QVERIFY(saveStoreSettings(settings));
    // In milliseconds: it comes back as the 1.5 seconds in the expected message, and it keeps the
    // wait for the silent server short.
    setPostgresDeadlineForTesting(1500);
    MessageRecorder messages;
    auto form = test::openForm(mode);
    QVERIFY(form);
    if (mode == FormMode::Create) {
        typeRecord(*form, typedRecord());
    } else {
        test::lookUp(*form, QStringLiteral("3"));
        if (mode == FormMode::Modify)
            test::setFieldText(*form, Field::City, QStringLiteral("Elsewhere"));
    }
    form->cmdCreate->click();
    // Set back before the checks that follow the press, because a failing check returns at once
    // and would leave the short deadline to later tests.
    setPostgresDeadlineForTesting(0);
    // Proves that the proxy did fall silent at a commit, so the message below comes from the case
    // meant here.
    QVERIFY(proxy.silenced());
    // The server is named from the changed settings, so the name is that of the proxy the form
    // talked to.
    const QString words =
        QStringLiteral("the server %1 did not answer within 1.5 seconds, so Kinroll closed the "
                       "connection")
            .arg(serverName(settings.server));
    QVERIFY2(messages.texts().size() == 1 && messages.texts().first().startsWith(told.arg(words)),
             qPrintable(messages.texts().join(u'\n')));
    QVERIFY(form->isVisible());
    // The commit never reached the server: nothing changed.
    QTRY_COMPARE(fixture.rows(), QList<AddressRecord>{before});
    // Only a Create is settled by the next opening; after the other two the message asks the user
    // to look the address up again.
    if (mode == FormMode::Create) {
        // The next opening, on a connection of its own, asks and tells.
        messages.clear();
        form->close();
        QVERIFY(test::openForm(FormMode::Create));
        QCOMPARE(messages.texts(),
                 QStringList{QStringLiteral("The record with the id 7, whose storing could not "
                                            "be confirmed before, has not been stored. Please "
                                            "create it again.")});
    }
}

QTEST_MAIN(TestServerForm)
#include "test_server_form.moc"
