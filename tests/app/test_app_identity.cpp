// What the running program tells the desktop about itself.

#include "app/frm_main.h"
#include "app/kinroll_app.h"
#include "data/places.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QtTest>

using namespace kinroll;

class TestAppIdentity : public QObject
{
    Q_OBJECT

private slots:
    void namesAndIcon();
};

void TestAppIdentity::namesAndIcon()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    std::unique_ptr<frmMain> menu = startKinroll(*app);

    // The windows are matched with the installed desktop entry by this id.
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(KINROLL_APP_ID));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(KINROLL_VERSION));

    // Qt's own data location for the program is the folder an installed copy keeps its records in.
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
             QDir(generic).filePath(QString::fromLatin1(kDataFolderName)));

    // The title bar shows Kinroll's icon, the very picture that is installed into the icon theme.
    const QIcon icon = menu->windowIcon();
    QVERIFY(!icon.isNull());
    const QSize size(64, 64);
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(KINROLL_ICON_FILE));
    QVERIFY(renderer.isValid());
    QPainter painter(&expected);
    renderer.render(&painter);
    painter.end();
    const QImage shown = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(shown.size(), size);
    QCOMPARE(shown, expected);
}

QTEST_MAIN(TestAppIdentity)
#include "test_app_identity.moc"
