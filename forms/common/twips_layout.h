#pragma once

// Windows are laid out from tables of controls measured in twips, the unit the
// layouts were drawn in. buildControls turns a table into standard Qt widgets;
// twips become pixels here and nowhere else.

#include <QColor>
#include <QRect>

#include <initializer_list>
#include <optional>

class QWidget;

namespace kinroll {

inline constexpr int kTwipsPerPixel = 15;

inline const QColor kPanelColour = QColor(129, 155, 226);
inline const QColor kHighlightColour = QColor(255, 0, 0);
// The text on those back colours, whatever the desktop's palette: Qt's light one.
inline const QColor kTextColour = QColor(0, 0, 0);
inline const QColor kDisabledTextColour = QColor(190, 190, 190);

int twipsToPixels(int twips);
QRect twipsRect(int left, int top, int width, int height);

enum class ControlKind {
    Frame,        // QGroupBox
    Strip,        // QFrame
    Label,        // QLabel
    TextBox,      // QLineEdit
    MultiLineBox, // QPlainTextEdit with a vertical scroll bar
    DropDownList, // non-editable QComboBox
    Button,       // QPushButton
    Picture,      // QLabel showing a pixmap
    Line,         // QFrame drawn as a horizontal line
};

struct FontSpec
{
    const char *family;
    double pointSize;
    bool bold;
    // Width in percent for a stand-in family, where the stand-in runs wider than the
    // face the layout was drawn with; the face itself is always drawn at 100.
    int standInStretch = 100;
};

inline constexpr FontSpec kSansRegular{"MS Sans Serif", 8.25, false};
inline constexpr FontSpec kSansBold{"MS Sans Serif", 8.25, true};

// Labels sit at the top of their box unless Middle: centred across and down.
enum class TextAlign { Left, Centre, Right, Middle };

struct ControlSpec
{
    const char *name;
    ControlKind kind;
    const char *container;        // objectName of the parent control; nullptr for the window
    int left, top, width, height; // twips, relative to the container
    const char *text = "";
    FontSpec font = kSansBold;
    std::optional<QColor> foreColour = std::nullopt;
    std::optional<QColor> backColour = std::nullopt; // frames, strips, buttons: kPanelColour when unset
    TextAlign align = TextAlign::Left;
};

// Creates the controls in table order, each with its objectName, parented to the
// window or to the control named as its container (which must come earlier).
void buildControls(QWidget *window, std::initializer_list<ControlSpec> controls);

// Leaves `control` out of `cover`, a later container lying over part of it, so that the
// control shows whole and takes the clicks there; the cover's border stops short of it.
void keepUncovered(QWidget *control, QWidget *cover);

// Places the window's client area on the screen and sizes it, in twips. Where that would
// put part of the window, frame included, off its screen, it opens moved onto it; a window
// larger than the screen opens at its top left, cut to it, its controls scrolled.
void placeClientArea(QWidget *window, int left, int top, int width, int height);

// Back colour of a window, frame, strip or button.
void setBackColour(QWidget *widget, const QColor &colour);
QColor backColour(const QWidget *widget);

// Names the fonts the layouts ask for with close installed families standing in,
// so that the real faces are used wherever they exist. Idempotent.
void installFontSubstitutes();

} // namespace kinroll
