// The main of the suites that need the small screen users have: the offscreen platform
// with one 1372×765 screen (96 dpi) and the program's Korean Qt texts.
#include "gui/widgets/translation.h"
#include "headless.h"
#include "userfolders.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            "offscreen:configfile=" COPYPROBE_SOURCE_DIR "/tests/gui/widgets/fixtures/screen-1372x765.json");
    const testsupport::PrivateUserFolders folders;
    testsupport::prepareHeadless();
    QApplication app(argc, argv);
    platform::installQtKoreanTranslation(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
