/*
 * Trims a user-level text, reads it as a base-10 whole number and compares it with
 * kMaintainerLevel; unreadable text never matches.
 */
#include "core/biblio/userlevel.h"

namespace biblio {

std::optional<int> userLevelNumber(const QString& text)
{
    bool ok = false;
    const int level = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return level;
}

bool isMaintainerLevel(const QString& text)
{
    return userLevelNumber(text) == kMaintainerLevel;
}

QString userLevelError(const QString& text)
{
    return QStringLiteral("'%1'은(는) 올바른 사용자 등급이 아닙니다.").arg(text);
}

} // namespace biblio
