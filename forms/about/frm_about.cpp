#include "forms/about/frm_about.h"

namespace kinroll {

frmAbout::frmAbout(QWidget *parent) : QDialog(parent) { setObjectName(QStringLiteral("frmAbout")); }

} // namespace kinroll
