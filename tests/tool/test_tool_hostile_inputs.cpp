// kinroll-tool against inputs made to hurt it: imports that never end, are too large,
// are not the UTF-8 they claim, or carry terminal escapes; output that cannot be written.

#include "data/address_record.h"
#include "tests/support/file_bytes.h"
#include "tests/support/register_rows.h"
#include "tests/tool/tool_run.h"
#include "tool/kinroll_tool.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace kinroll;
using namespace kinroll::test;

namespace {

// A leading U+FEFF is kept (QString::fromUtf16 would take it for a byte-order mark).
QString u(const char16_t *text)
{
    return QStringView(text).toString();
}

QByteArray card(const QByteArray &lines)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n";
}

// A stream that never ends: `unit` again and again, after `head` once.
class EndlessDevice : public QIODevice
{
public:
    // `unit` must not be empty, since readData divides by its size. The device opens itself here,
    // so a test can hand it over at once.
    EndlessDevice(QByteArray head, QByteArray unit) : m_head(std::move(head)), m_unit(std::move(unit))
    {
        open(QIODevice::ReadOnly);
    }
    // A sequential device has no end to seek to and no total size to ask for, so the reader can
    // find out that the input is too long only by reading it.
    bool isSequential() const override { return true; }
    // This counts what readData produced, including bytes QIODevice may have read ahead into its
    // own buffer, so it can be somewhat more than the importer consumed.
    qint64 handedOut() const { return m_out; }

protected:
    // It fills the whole request and so never signals an end. The position carries over between
    // calls, so a unit may be split across two reads. With a 10-byte head and the 7-byte unit
    // "Other\r\n", offset 10 gives unit index 0, and offset 17 gives (17 - 10) % 7 = 0, the next
    // "O".
    qint64 readData(char *data, qint64 max) override
    {
        for (qint64 i = 0; i < max; ++i, ++m_out) {
            const qint64 at = m_out;
            data[i] = at < m_head.size() ? m_head[at] : m_unit[(at - m_head.size()) % m_unit.size()];
        }
        return max;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_head, m_unit;
    // Both the position in the stream and the count of bytes produced; readData advances it once
    // per byte.
    qint64 m_out = 0;
};

// Whether `text` holds a control character other than the line end between messages.
bool holdsRawControl(const QString &text)
{
    // The ranges are C0 without LF, then DEL with C1 (0x7F to 0x9F). A tab or a CR therefore
    // counts as a hit. U+202E lies outside both ranges but reverses the direction of the text
    // shown after it, so it is tested by itself.
    for (const QChar c : text) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\n')) || (c.unicode() >= 0x7F && c.unicode() < 0xA0) ||
            c.unicode() == 0x202E)
            return true;
    }
    return false;
}

// GCC announces the sanitizer with a macro, Clang through __has_feature. The second test is nested
// in an #if of its own because a preprocessor without __has_feature could not parse the call, even
// behind a defined() check on the same line.
bool builtWithAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

} // namespace

// Most cases call the tool with files or in-memory streams and look at the status, the messages
// and the register left behind; only the memory-limit case starts the installed binary. Every case
// works in the directory that init sets up, and the two data-driven import tests also check that a
// refused import leaves no register file.
class TestToolHostileInputs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void importInputs_data();
    void importInputs();
    void endlessInputEnds_data();
    void endlessInputEnds();
    void endlessInputInLittleMemory_data();
    void endlessInputInLittleMemory();
    void listShowsControlsOnlyOnATerminal();
    void failedStandardOutputFails_data();
    void failedStandardOutputFails();

private:
    QString path(const char *name) const { return m_dir->filePath(QLatin1String(name)); }
    // The global options go ahead of the subcommand in `args`, so both the register and the
    // counter file stay inside the temporary directory.
    QStringList on(QStringList args) const
    {
        return QStringList{QStringLiteral("--database"), path("reg.db"), QStringLiteral("--counter"),
                           path("AccNo.cnt")} +
               args;
    }

    // Held by pointer so that init can replace it; destroying the old QTemporaryDir also deletes
    // its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test runs this before each test function and again before each data row. Every row thus
// starts without a reg.db, which the checks that a failed import creates none depend on.
void TestToolHostileInputs::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // This affects only QSettings objects created afterwards, so it has to come before any run of
    // the tool. User-scope settings in the native format then stay out of the real home directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
    // The tests pass the relative name "in" to the tool, and the expected messages begin with
    // "in:", so the current directory must be the one that path() writes to.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

// `messages` holds fragments that must each occur somewhere in the error output, not the whole of
// it. `stored` holds last names only, so what became of the other fields shows only through
// messages.
void TestToolHostileInputs::importInputs_data()
{
    QTest::addColumn<bool>("vcard");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("messages");
    // The last names stored, in order; with a failure, the register is never created.
    QTest::addColumn<QStringList>("stored");

    const QByteArray header = "LastName,FirstName\r\n";
    QTest::newRow("CSV not UTF-8")
        << false << header + "M\xFCller,J\x9Arg\r\nPlain,Ann\r\n"
        << 0
        << QStringList{"in: line 2: warning: column LastName: it is not UTF-8; read as Windows-1252",
                       "in: line 2: warning: column FirstName: it is not UTF-8; read as Windows-1252",
                       "Imported 2 record(s)"}
        << QStringList{u(u"Müller"), "Plain"};
    QTest::newRow("vCard not UTF-8, no charset")
        << true << card("N:M\xFCller;Ann;;;\r\n") << 0
        << QStringList{"in: card 1 (line 1): warning: line 3, N: the value is not UTF-8; read as "
                       "Windows-1252"}
        << QStringList{u(u"Müller")};
    // The six bytes F0 C5 D4 D2 CF D7 spell the expected name in KOI8-R and are not valid UTF-8,
    // so the name comes out right only if the declared charset is used.
    QTest::newRow("vCard in its declared charset")
        << true << card("N;CHARSET=KOI8-R:\xF0\xC5\xD4\xD2\xCF\xD7;Ann;;;\r\n") << 0
        << QStringList{"Imported 1 record(s)"} << QStringList{u(u"Петров")};
    QTest::newRow("vCard not in its declared charset")
        << true << card("N;CHARSET=UTF-8:M\xFCller;Ann;;;\r\n") << 0
        << QStringList{"line 3, N: the value is not UTF-8 as declared; read as Windows-1252"}
        << QStringList{u(u"Müller")};
    QTest::newRow("vCard charset unknown")
        << true << card("N;CHARSET=X-NOPE:M\xFCller;Ann;;;\r\nFN;CHARSET=X-NOPE:Ann Plain\r\n") << 0
        << QStringList{"in: card 1 (line 1): warning: line 3, N: charset X-NOPE is unknown; read as "
                       "Windows-1252"}
        << QStringList{u(u"Müller")};
    // "@" is outside the base64 alphabet. The exact copy is dropped and the name falls back to N,
    // so a damaged extension property does not cost the record.
    QTest::newRow("vCard exact copy not base64")
        << true << card("N:Readable;Ann;;;\r\nX-KINROLL-EXACT-LASTNAME:@@not base64@@\r\n") << 0
        << QStringList{"in: card 1 (line 1): warning: line 4, X-KINROLL-EXACT-LASTNAME: it is not base64; "
                       "ignored, LastName is read from the card's other properties"}
        << QStringList{"Readable"};
    // "/w==" is well-formed base64 for the single byte 0xFF, which occurs in no UTF-8 text. The
    // decoding succeeds here and the check after it has to refuse the value.
    QTest::newRow("vCard exact copy not of UTF-8")
        << true << card("N:Readable;Ann;;;\r\nX-KINROLL-EXACT-LASTNAME:/w==\r\n") << 0
        << QStringList{"line 4, X-KINROLL-EXACT-LASTNAME: it is not base64 of UTF-8; ignored"}
        << QStringList{"Readable"};
    QTest::newRow("vCard bad base64")
        << true << card("N;ENCODING=B:!!;Ann;;;\r\n") << 0
        << QStringList{"line 3, N: the value is not base64; kept as it stands"} << QStringList{"!!"};
    // "=C3=A9" decodes to "é", while "=ZZ" has no hex digits and stays as typed. One bad escape
    // does not undo the good ones in the same value.
    QTest::newRow("vCard bad quoted-printable")
        << true << card("N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=C3=A9=ZZ;Ann;;;\r\n") << 0
        << QStringList{"line 3, N: \"=ZZ\" is not a quoted-printable escape; kept as it stands"}
        << QStringList{u(u"Café=ZZ")};
    // Column names match without regard to case, so "lastname" repeats LastName. The first one
    // wins: "First" is stored and "Second" is ignored.
    QTest::newRow("CSV column named twice")
        << false << QByteArray("LastName,FirstName,lastname\r\nFirst,Ann,Second\r\n") << 0
        << QStringList{"in: line 1: column LastName is named again in column 3; the values under column 1 "
                       "are read, these ignored"}
        << QStringList{"First"};
    // ESC ]0; up to BEL sets a terminal's window title, and E2 80 AE is U+202E. The literal is
    // split before "evil" because its "e" would otherwise be taken as one more hex digit of \xAE.
    QTest::newRow("CSV header with terminal escapes")
        << false
        << QByteArray("LastName,\x1B]0;owned\x07,\xE2\x80\xAE"
                      "evil\r\nSmith,x,y\r\n")
        << 0
        << QStringList{"unknown column \"\\x1b]0;owned\\x07\", ignored", "unknown column \"<U+202E>evil\""}
        << QStringList{"Smith"};
    // ESC [2J clears a terminal, and C2 9B is the C1 control U+009B. The stored name must keep its
    // bytes unchanged, while the messages of the same run must pass holdsRawControl.
    QTest::newRow("escapes in a stored name are kept")
        << false << header + "\x1B[2JWiped,\xC2\x9B\r\n"
        << 0 << QStringList{"Imported 1 record(s)"} << QStringList{"\x1B[2JWiped"};
    // Only the start of a file has a byte-order mark.
    QTest::newRow("CSV U+FEFF in fields")
        << false << "\xEF\xBB\xBF" + header + "\xEF\xBB\xBFZed,Ann\r\n\xEF\xBB\xBF,\r\n"
        << 0 << QStringList{"Imported 2 record(s)"} << QStringList{u(u"\uFEFFZed"), u(u"\uFEFF")};
    // The mark ahead of the first BEGIN:VCARD is skipped, but one inside a value is text. A last
    // name of nothing but U+FEFF still counts as a value, so the second card is imported too.
    QTest::newRow("vCard U+FEFF in fields")
        << true << "\xEF\xBB\xBF" + card("N:\xEF\xBB\xBFZed;Ann;;;\r\n") + card("N:\xEF\xBB\xBF;;;;\r\n") << 0
        << QStringList{"Imported 2 record(s)"} << QStringList{u(u"\uFEFFZed"), u(u"\uFEFF")};

    // One field of exactly kTextLimit bytes; whatever stands beside it in the row or line takes
    // the total over the limit.
    const QByteArray huge(kTextLimit, 'a');
    // The good rows on both sides of the long one must not be stored either: an import succeeds as
    // a whole or leaves no register.
    QTest::newRow("CSV row past the limit")
        << false << header + "Fine,Ann\r\nHuge," + huge + "\r\nLater,Ann\r\n"
        << 1
        << QStringList{"in: cannot be imported: the row on line 3 is longer than 16 MiB, the most a record "
                       "is "
                       "read from. Nothing has been imported."}
        << QStringList{};
    QTest::newRow("vCard card past the limit")
        << true
        << card("N:Fine;Ann;;;\r\n") + card("N:Huge;Ann;;;\r\nNOTE:" + huge.left(kTextLimit / 2) +
                                            "\r\nNOTE:" + huge.left(kTextLimit / 2) + "\r\n")
        << 1
        << QStringList{"in: cannot be imported: card 2 (line 5) is longer than 16 MiB, the most a record is "
                       "read "
                       "from. Nothing has been imported."}
        << QStringList{};
    // The NOTE has neither a line end nor an END:VCARD after it, so the refusal must come from the
    // length of the line while it is still being read.
    QTest::newRow("vCard line past the limit")
        << true << card("N:Fine;Ann;;;\r\n") + "BEGIN:VCARD\r\nNOTE:" + huge + huge << 1
        << QStringList{"in: cannot be imported: card 2 (line 5): line 6 is longer than 16 MiB"}
        << QStringList{};
}

void TestToolHostileInputs::importInputs()
{
    QFETCH(bool, vcard);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, stored);
    QVERIFY(writeFileBytes(path("in"), input));
    const ToolRun run =
        runTool(on({QStringLiteral("import"), vcard ? QStringLiteral("--vcard") : QStringLiteral("--csv"),
                    QStringLiteral("in")}));
    QVERIFY2(run.status == status, qPrintable(run.err));
    for (const QString &message : messages)
        QVERIFY2(run.err.contains(message),
                 qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(message, run.err)));
    // Checked for every row, whatever its input held, since messages quote parts of the input.
    QVERIFY2(!holdsRawControl(run.err), qPrintable(run.err));
    if (status != kToolOk) {
        QVERIFY(!QFile::exists(path("reg.db")));
        return;
    }
    QCOMPARE(lastNames(rowsOf(path("reg.db"))), stored);
}

void TestToolHostileInputs::endlessInputEnds_data()
{
    QTest::addColumn<bool>("vcard");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QString>("message");

    // Zero bytes contain no line end, so the first row never finishes and the row limit must stop
    // it.
    QTest::newRow("zeros as CSV") << false << QByteArray() << QByteArray(1, '\0')
                                  << QStringLiteral(
                                         "standard input: cannot be imported: the row on line 1 is "
                                         "longer than 16 MiB");
    QTest::newRow("commas as CSV") << false << QByteArray("LastName\n") << QByteArray(",")
                                   << QStringLiteral("the row on line 2 is longer than 16 MiB");
    QTest::newRow("zeros as vCard") << true << QByteArray() << QByteArray(1, '\0')
                                    << QStringLiteral("cannot be imported: line 1 is longer than 16 MiB");
    // Every line is short and complete but END:VCARD never comes, so only a limit on the whole
    // card can stop the reading.
    QTest::newRow("one card's lines for ever")
        << true << QByteArray("BEGIN:VCARD\r\n") << QByteArray("EMAIL:a@b.org\r\n")
        << QStringLiteral("cannot be imported: card 1 (line 1) is longer than 16 MiB");
    // No card ever begins here, so the limits on cards cannot apply; the text skipped between
    // cards needs a bound of its own.
    QTest::newRow("lines without a card for ever")
        << true << QByteArray() << QByteArray("X-JUNK:x\r\n") << QStringLiteral("16 MiB without a card");
    // More records than a register has ids: reading stops at the first one too many.
    QTest::newRow("cards for ever") << true << QByteArray()
                                    << QByteArray("BEGIN:VCARD\r\nFN:Ann Other\r\nEND:VCARD\r\n")
                                    << QStringLiteral(
                                           "cannot be imported: it holds more records than the 32767 ids "
                                           "a register has; read up to card 32768 (line 98302)");
    QTest::newRow("rows for ever") << false << QByteArray("LastName\r\n") << QByteArray("Other\r\n")
                                   << QStringLiteral(
                                          "more records than the 32767 ids a register has; read up to "
                                          "line 32769");
}

// The argument "-" makes the tool read the stream it is given, here the endless device. That the
// call returns at all is the first thing tested.
void TestToolHostileInputs::endlessInputEnds()
{
    QFETCH(bool, vcard);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, unit);
    QFETCH(QString, message);
    EndlessDevice in(head, unit);
    QBuffer out, err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const QStringList args =
        on({QStringLiteral("import"), vcard ? QStringLiteral("--vcard") : QStringLiteral("--csv"),
            QStringLiteral("-")});
    QCOMPARE(runKinrollTool(args, {&in, &out, &err, false}), kToolFailed);
    const QString said = QString::fromUtf8(err.data());
    QVERIFY2(said.contains(message), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("Nothing has been imported.")), qPrintable(said));
    // Read no further than the piece that was refused.
    QVERIFY2(in.handedOut() < 3 * qint64(kTextLimit), qPrintable(QString::number(in.handedOut())));
    QVERIFY(!QFile::exists(path("reg.db")));
}

void TestToolHostileInputs::endlessInputInLittleMemory_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV") << QStringLiteral("--csv");
    QTest::newRow("vCard") << QStringLiteral("--vcard");
}

// The installed program on /dev/zero, in an address space a whole input would not fit.
void TestToolHostileInputs::endlessInputInLittleMemory()
{
    if (builtWithAddressSanitizer())
        QSKIP("the address sanitizer reserves more address space than the limit this case sets");
    QFETCH(QString, format);
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // The limit is in KiB, so about 586 MiB. The shell sets it on itself and exec keeps it for the
    // tool, which takes over the process, so its exit code is the one QProcess reports. After -c
    // and the script, the first argument becomes $0, the binary, and the rest "$@".
    const QStringList script{QStringLiteral("-c"), QStringLiteral("ulimit -v 600000 && exec \"$0\" \"$@\""),
                             QStringLiteral(KINROLL_TOOL_BINARY)};
    shell.start(QStringLiteral("/bin/sh"),
                script + on({QStringLiteral("import"), format, QStringLiteral("/dev/zero")}));
    QVERIFY(shell.waitForFinished(120000));
    const QString said = QString::fromUtf8(shell.readAll());
    // Both conditions matter: a tool that aborts on a failed allocation ends with CrashExit,
    // whereas a refused import exits normally with kToolFailed.
    QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == kToolFailed, qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("/dev/zero: cannot be imported:")) &&
                 said.contains(QStringLiteral("longer than 16 MiB")),
             qPrintable(said));
}

void TestToolHostileInputs::listShowsControlsOnlyOnATerminal()
{
    // The name holds an escape sequence ending in BEL, then DEL, U+009B and U+202E, so each class
    // of character the listing treats differently occurs once.
    const QByteArray name = "Evil\x1B]0;t\x07\x7F\xC2\x9B\xE2\x80\xAEgnp";
    QVERIFY(writeFileBytes(path("in"), "LastName,City\r\n" + name + ",\tTown\r\n"));
    QCOMPARE(runTool(on({QStringLiteral("import"), QStringLiteral("--csv"), QStringLiteral("in")})).status,
             kToolOk);

    // A failed run yields "failed", which matches none of the expected listings, so the status
    // needs no check of its own.
    const auto listed = [&](bool terminal, QStringList more) {
        QBuffer in, out, err;
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        ToolStreams streams{&in, &out, &err, false};
        streams.outIsTerminal = terminal;
        const int status = runKinrollTool(on(QStringList{QStringLiteral("list")} + more), streams);
        return status == kToolOk ? out.data() : QByteArray("failed");
    };
    // Tabs and line ends are blanks in the table either way.
    QCOMPARE(listed(true, {}), QByteArray("1\tEvil ]0;t \\x7f\\x9b<U+202E>gnp\t Town\t\t\n"));
    // ESC and BEL turn into blanks in both listings. Only DEL, U+009B and U+202E differ: written
    // out as visible text on a terminal, passed through as bytes otherwise.
    QCOMPARE(listed(false, {}), QByteArray("1\tEvil ]0;t \x7F\xC2\x9B\xE2\x80\xAEgnp\t Town\t\t\n"));
    // The CSV listing is data, exact even on a terminal.
    QVERIFY(listed(true, {QStringLiteral("--csv")}).contains(name));
}

void TestToolHostileInputs::failedStandardOutputFails_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("list") << QStringList{"list"};
    QTest::newRow("list --csv") << QStringList{"list", "--csv"};
    QTest::newRow("export --csv -") << QStringList{"export", "--csv", "-"};
    QTest::newRow("export --vcard -") << QStringList{"export", "--vcard", "-"};
    QTest::newRow("--help") << QStringList{"--help"};
}

void TestToolHostileInputs::failedStandardOutputFails()
{
    QFETCH(QStringList, args);
    // One record is imported first so that list and both exports have something to write.
    QVERIFY(writeFileBytes(path("in"), "LastName\r\nOne\r\n"));
    QCOMPARE(runTool(on({QStringLiteral("import"), QStringLiteral("--csv"), QStringLiteral("in")})).status,
             kToolOk);
    // A full disk takes the writes into the file's buffer and fails only at the flush.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly))
        QSKIP("/dev/full cannot be opened here");
    QBuffer in, err;
    in.open(QIODevice::ReadOnly);
    err.open(QIODevice::WriteOnly);
    const int status = runKinrollTool(on(args), {&in, &full, &err, false});
    const QString said = QString::fromUtf8(err.data());
    QCOMPARE(status, kToolFailed);
    QVERIFY2(said.contains(QStringLiteral("standard output: cannot be written: No space left on device")),
             qPrintable(said));
    // A success message would mean that the result was announced before the flush had shown
    // whether the data was written.
    QVERIFY2(!said.contains(QStringLiteral("Exported")), qPrintable(said));
    // The failure must be reported once, even if more than one step of the output runs into it.
    QCOMPARE(said.count(QStringLiteral("cannot be written")), 1);
}

// A QCoreApplication is enough, so the tests run without a display.
QTEST_GUILESS_MAIN(TestToolHostileInputs)
#include "test_tool_hostile_inputs.moc"
