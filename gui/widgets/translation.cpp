/*
 * Installs Qt's base translation for Korean (South Korea) from Qt's translations directory
 * whatever the system locale, with the application as the translator's parent.
 */
#include "gui/widgets/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace platform {

bool installQtKoreanTranslation(QCoreApplication& app)
{
    auto* translator = new QTranslator(&app);
    // The program speaks Korean whatever the machine's locale is.
    if (!translator->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // Neither a missing file nor a refused install leaves a translator behind.
        delete translator;
        return false;
    }
    return true;
}

} // namespace platform
