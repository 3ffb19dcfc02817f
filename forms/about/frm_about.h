#pragma once

#include <QDialog>

namespace kinroll {

// The About dialog.
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(QWidget *parent = nullptr);
};

} // namespace kinroll
