#pragma once

#include "data/address_record.h"
#include "data/store/address_store.h"

#include <QDialog>

#include <array>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kinroll {

class Database;

enum class FormMode { Create, Modify, Delete, Find, View };

// The record form: one window for creating, changing, deleting, finding and
// browsing records. Built afresh for each opening; Form_Load prepares it, the
// menu applies the mode, then shows it modally.
//
// Where the handlers are:
//   frm_new.cpp        layout, Prepare, ApplyMode, ShowLogo/ShowNavigation, cmdCreate_Click
//                      (dispatch on the caption), cmdCancel_Click, keys
//   startup.cpp        Form_Load
//   record_fields.cpp  ShowRecord, ReadRecord, ClearFields, LockFields, FieldControl
//   create_action.cpp  CreateAddress
//   lookup.cpp         txtAccount_KeyPress, Lookup
//   modify_delete.cpp  ModifyAddress, DeleteAddress
//   browse.cpp         cmdNext_Click, cmdPrevious_Click
class frmNew : public QDialog
{
    Q_OBJECT

public:
    explicit frmNew(QWidget *parent = nullptr);
    ~frmNew() override;

    // One opening up to the modal show: ViewMode set for the start-up, a fresh form,
    // Form_Load, then the mode. Null when the start-up refused; its reason has been shown.
    static std::unique_ptr<frmNew> Prepare(FormMode mode);

    // The start-up. False when the form cannot open; the reason has been shown.
    bool Form_Load();
    // The mode table, applied by the menu after Form_Load.
    void ApplyMode(FormMode mode);
    // cmdCreate's caption in `mode`, from the mode table.
    static QString ActionCaption(FormMode mode);
    void ShowLogo();
    void ShowNavigation();

    // Handlers.
    void cmdCreate_Click();
    void cmdCancel_Click();
    void cmdNext_Click();
    void cmdPrevious_Click();
    void txtAccount_KeyPress(QChar key);

    void LockFields();
    void ClearFields();

    // Field map movers. Show puts each value of fields `from`..Comments into its control,
    // AddressId into txtAccount; a value the control cannot take (absent, or a Sex outside
    // the list) empties it.
    void ShowRecord(const AddressRecord &record, Field from = Field::AddressId);
    // Tells a screen reader, without moving the focus, whose record the form now shows:
    // a lookup or a step fills the controls without a word otherwise.
    void SayRecordShown(const AddressRecord &record);
    // The form's fields as text: AddressId from txtAccount, Date from lblDate,
    // Sex the chosen entry (empty when none).
    AddressRecord ReadRecord() const;
    // Whether the user changed the field's control since it was shown or marked;
    // `read` is what ReadRecord just gave.
    bool FieldEdited(Field field, const AddressRecord &read) const;
    void MarkFieldsUnedited(Field from = Field::AddressId);
    QWidget *FieldControl(Field field) const;

    QLineEdit *txtAccount = nullptr;
    QLabel *lblAccount = nullptr;
    QLabel *lblDate = nullptr;
    QComboBox *ComboSex = nullptr;
    QPlainTextEdit *txtComment = nullptr;
    QPushButton *cmdCreate = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPushButton *cmdNext = nullptr;
    QPushButton *cmdPrevious = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Names every field's control after the caption beside it and speaks the logo as one text.
    void NameForScreenReaders();
    // Each returns false when the form must stay open.
    bool CreateAddress();
    bool ModifyAddress();
    bool DeleteAddress();
    void Lookup();
    void SetLogoShown(bool shown);
    // A write refused because the file is damaged: said once per opening, the form stays open.
    void ShowDamaged(const WriteResult &refused);
    // What became of a Create whose commit went unanswered, once the store has found out.
    void ShowUnknownWriteVerdict(const UnknownWriteVerdict &verdict);

    // The logo's three labels, top to bottom, shown in place of the navigation buttons.
    static constexpr const char *kLogoLabels[] = {"Label17", "Label16", "Label18"};

    // Each field's control, found once when the form is built.
    void FindFieldControls();
    std::array<QWidget *, kFieldCount> m_fields{};

    std::shared_ptr<Database> dbAddress;
    // A lookup in this opening found the row rsFind holds; Modify and Delete act only then.
    bool m_foundThisOpening = false;
    bool m_damageShown = false;
};

} // namespace kinroll
