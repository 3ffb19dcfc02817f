#pragma once

// ~/.netrc as curl and ftp read it; Qt Network reads no such file.

#include "carddav/card_book.h"

#include <QByteArray>
#include <QString>

namespace kinroll::carddav {

// The login and password `text` holds for `host`, else for its default entry.
NetrcLogin parseNetrc(const QByteArray &text, const QString &host);

} // namespace kinroll::carddav
