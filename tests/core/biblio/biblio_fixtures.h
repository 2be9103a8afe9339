// Reply fixtures of the bookstore's open interface.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray biblioFixture(const char* name)
{
    QFile f(QStringLiteral(COPYPROBE_SOURCE_DIR "/tests/core/biblio/fixtures/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
