// Qt's own texts in Korean: the buttons of message boxes and the standard file dialogs
// ("확인", "취소", "열기", "저장") instead of English.
#pragma once

class QCoreApplication;

namespace platform {

// Loads the Korean translation of Qt's base libraries from the system's Qt translations
// and installs it in `app`. True when it was found and installed; without it Qt keeps
// its English texts and nothing else changes.
bool installQtKoreanTranslation(QCoreApplication& app);

} // namespace platform
