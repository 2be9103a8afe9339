// The programs' own icon is built in and draws (the toolkit's logo is not ours).
#include "gui/widgets/programicon.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

TEST(ProgramIcon, DrawsAtTheSizesATitleBarAndATaskBarAskFor)
{
    const QIcon icon = platform::programIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 64}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.width(), size);
        // The dark ground of the icon, not an empty picture.
        EXPECT_GT(qAlpha(image.pixel(size / 2, size / 8)), 200);
    }
}
