// The current user's level as the bibliographic windows read it: the maintainer
// level opens the workbook loads, saves and uploads.
#pragma once

#include <QString>

#include <optional>

namespace biblio {

constexpr int kMaintainerLevel = 9;

// The level as a decimal whole number, blanks around it allowed ("09" is 9); nullopt
// when the text is no whole number (an empty text included).
std::optional<int> userLevelNumber(const QString& text);

// Whether the text reads as the maintainer level.
bool isMaintainerLevel(const QString& text);

// The message for a level text that is no whole number.
QString userLevelError(const QString& text);

} // namespace biblio
