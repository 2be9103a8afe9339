// The main of the GoogleTest suites: an application object without a display.
#include "headless.h"
#include "userfolders.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const testsupport::PrivateUserFolders folders;
    testsupport::prepareHeadless();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
