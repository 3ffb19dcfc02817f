#pragma once

// Controls are found by the names their layout tables give them. A name that is not
// there is a fault in the program, so it stops at once, naming what it looked for,
// in every build type.

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace kinroll {

template <class T> T *child(const QObject *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    if (!found)
        qFatal("%s has no %s named \"%s\"", qPrintable(parent->objectName()), T::staticMetaObject.className(),
               qPrintable(name));
    return found;
}

template <class T> T *child(const QObject *parent, const char *name)
{
    return child<T>(parent, QString::fromLatin1(name));
}

} // namespace kinroll
