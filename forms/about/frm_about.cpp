#include "forms/about/frm_about.h"

#include "forms/common/accessibility.h"
#include "forms/common/child.h"
#include "forms/common/twips_layout.h"

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <utility>

namespace kinroll {

namespace {

constexpr int kClientWidth = 4905;
constexpr int kClientHeight = 3180;

const QColor kTitleBack(192, 192, 255);
const QColor kRed(255, 0, 0);
const QColor kDarkBlue(0, 0, 192);
const QColor kLineGrey(128, 128, 128);

constexpr FontSpec kTitleFont{"Algerian", 21.75, true};
constexpr FontSpec kNameFont{"MS Sans Serif", 12, true};
constexpr FontSpec kMailFont{"MS Sans Serif", 9.75, true};
// The stand-in for MS Sans Serif runs "Programmed By : :" 1 px past its label and into
// the name beside it; 98 % of its width fits.
constexpr FontSpec kCaptionFont{"MS Sans Serif", 8.25, true, 98};

const QString &iconResource()
{
    static const QString path = QStringLiteral(":/about/kinroll.svg");
    return path;
}

QPixmap kinrollIcon(const QSize &size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(iconResource());
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

// Draws the picture when a size is first asked for. QIcon's own way to a picture file
// looks up and loads an icon-engine plugin at start-up, before anything is shown.
class KinrollIconEngine : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        Q_UNUSED(state);
        if (size.isEmpty())
            return QPixmap();
        QPixmap drawn = kinrollIcon(size);
        if (mode != QIcon::Normal) {
            QStyleOption option;
            option.palette = QApplication::palette();
            drawn = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
        }
        return drawn;
    }

    QIconEngine *clone() const override { return new KinrollIconEngine; }
    QString key() const override { return QStringLiteral("KinrollIconEngine"); }
};

} // namespace

QIcon kinrollWindowIcon()
{
    return QIcon(new KinrollIconEngine);
}

frmAbout::frmAbout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_registry(&machineRegistry()), m_launcher(&systemLauncher())
{
    setObjectName(QStringLiteral("frmAbout"));
    setBackColour(this, kPanelColour);
    // Only the size: a dialog that has not been moved is centred on its owner when shown.
    setFixedSize(twipsToPixels(kClientWidth), twipsToPixels(kClientHeight));

    const auto B = kSansBold;
    const QColor windowFrame = palette().color(QPalette::Shadow);
    // clang-format off
    buildControls(this, {
        {"Picture1", ControlKind::Picture, nullptr, 120, 120, 495, 495},
        {"Label1", ControlKind::Label, nullptr, 720, 120, 4095, 495, "Kinroll", kTitleFont, {}, kTitleBack,
         TextAlign::Centre},
        {"Label2", ControlKind::Label, nullptr, 120, 720, 1455, 255, "Programmed By : :", kCaptionFont},
        {"Label3", ControlKind::Label, nullptr, 1560, 840, 2895, 255, "Kinroll Team", kNameFont, kRed},
        {"Label6", ControlKind::Label, nullptr, 1560, 1200, 2295, 255, "Design and development", B,
         kDarkBlue},
        {"Label7", ControlKind::Label, nullptr, 1560, 1560, 3255, 255, "The Kinroll contact register", B,
         kDarkBlue},
        {"Label4", ControlKind::Label, nullptr, 600, 1920, 855, 255, "E-mail :", kMailFont, windowFrame},
        {"Label5", ControlKind::Label, nullptr, 1560, 1920, 2655, 255, "team@kinroll.example.org", kMailFont,
         kRed},
        {"Label8", ControlKind::Label, nullptr, 360, 2280, 1095, 255, "Visit Me At :", B},
        {"Label9", ControlKind::Label, nullptr, 1560, 2280, 2535, 255, "https://kinroll.example.org", B,
         kDarkBlue},
        // Wider than the dialog, as drawn: the window cuts it at its right edge.
        {"Line1", ControlKind::Line, nullptr, 0, 2640, 5432, kTwipsPerPixel, "", B, kLineGrey},
        {"cmdSysInfo", ControlKind::Button, nullptr, 240, 2760, 1452, 345, "&System Info...", B},
        {"cmdOK", ControlKind::Button, nullptr, 2880, 2760, 1467, 345, "OK", B},
    });
    // clang-format on

    auto *picture = child<QLabel>(this, "Picture1");
    picture->setPixmap(kinrollIcon(picture->size()));
    picture->setAccessibleName(QStringLiteral("Kinroll logo"));
    // A reader skips a short text that nothing ties to a caption: each value is read with
    // the caption before it.
    const std::pair<const char *, const char *> valuesAndCaptions[] = {{"Label3", "Label2"},
                                                                       {"Label6", "Label2"},
                                                                       {"Label7", "Label2"},
                                                                       {"Label5", "Label4"},
                                                                       {"Label9", "Label8"}};
    for (const auto &[value, caption] : valuesAndCaptions)
        readAsValue(child<QLabel>(this, value), child<QLabel>(this, caption));
    const QString name = child<QLabel>(this, "Label3")->text();
    setWindowTitle(QStringLiteral("About ") + name.section(QLatin1Char(' '), 0, 0));

    cmdOK = child<QPushButton>(this, "cmdOK");
    cmdSysInfo = child<QPushButton>(this, "cmdSysInfo");
    // As in any dialog, Enter presses the button that has the focus, and OK otherwise.
    cmdOK->setAutoDefault(true);
    cmdSysInfo->setAutoDefault(true);
    cmdOK->setDefault(true);
    setTabOrder(cmdOK, cmdSysInfo);
    cmdOK->setFocus(Qt::OtherFocusReason);

    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);
}

frmAbout::~frmAbout() = default;

void frmAbout::setSystem(Registry &registry, Launcher &launcher)
{
    m_registry = &registry;
    m_launcher = &launcher;
}

void frmAbout::cmdOK_Click()
{
    close();
}

void frmAbout::cmdSysInfo_Click()
{
    StartSysInfo();
}

void frmAbout::keyPressEvent(QKeyEvent *event)
{
    // OK is the cancel button too: Esc presses it rather than just rejecting.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cmdOK->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace kinroll
