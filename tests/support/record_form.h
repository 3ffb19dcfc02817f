#pragma once

// Driving the record form as a user does, and reading what it shows.

#include "data/address_record.h"
#include "forms/record/frm_new.h"

#include <QList>
#include <QString>

#include <memory>

namespace kinroll::test {

// Builds a form as the menu does (ViewMode, Form_Load, the mode) and shows it
// without blocking. Null when Form_Load refused.
std::unique_ptr<frmNew> openForm(FormMode mode);

// Types `typedId` into the emptied id box key by key, as a user does, then Enter.
void lookUp(frmNew &form, const QString &typedId);

// Puts `text` into the control of `field` (a Sex outside the list chooses nothing).
// A field the form shows in a label fails the test: no user can type there.
void setFieldText(frmNew &form, Field field, const QString &text);

// Types every field of `r` but the id and the date, which the form gives.
void typeRecord(frmNew &form, const AddressRecord &r);

// The controls show `r` exactly, field by field, but for the `skipped` ones.
void verifyShows(const frmNew &form, const AddressRecord &r, const QList<Field> &skipped = {});

} // namespace kinroll::test
