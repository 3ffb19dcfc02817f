// The start-up that runs each time the record form is built.

#include "forms/record/frm_new.h"

#include <QComboBox>

namespace kinroll {

bool frmNew::Form_Load()
{
    // The Sex list keeps itself sorted, so "Female" shows above "Male".
    ComboSex->addItem(QStringLiteral("Male"));
    ComboSex->addItem(QStringLiteral("Female"));
    ComboSex->model()->sort(0);
    ComboSex->setCurrentIndex(-1);
    return true;
}

} // namespace kinroll
