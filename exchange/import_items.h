#pragma once

// What a reader of another program's file hands to the import: one item a card or
// row, with where it stood, and notes about the file as a whole.

#include "data/address_record.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kinroll {

struct ImportItem
{
    int number = 0; // card or row number, from 1
    int line = 0;   // line of the file it starts on, from 1
    // The fields the item gives; absent for those it does not.
    AddressRecord record;
    // E-mails and phones beyond the one taken.
    int leftOut = 0;
    QStringList warnings;
};

struct ImportReading
{
    std::vector<ImportItem> items;
    // About the file, not one item: "line 1: unknown column Nickname, ignored".
    QStringList notes;
    // The file cannot be read as this format at all; items is then empty.
    QString error;
};

} // namespace kinroll
