/*
 * Checks that ScrollMemo moves a plain-text memo's scroll bars by counts of lines and characters,
 * stops at the ends and ignores a null memo.
 */
#include "gui/widgets/scrollmemo.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

TEST(ScrollMemo, ScrollsByLinesAndCharacters)
{
    QPlainTextEdit memo;
    // Without wrapping, each 300-character line overflows the 200-pixel width, so the horizontal
    // bar gets a range.
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.resize(200, 100);
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1 ").arg(i) + QString(300, u'x');
    memo.setPlainText(lines.join('\n'));
    memo.show();

    QScrollBar* v = memo.verticalScrollBar();
    QScrollBar* h = memo.horizontalScrollBar();
    ASSERT_GT(v->maximum(), 20);
    ASSERT_GT(h->maximum(), 0);

    // The second count moves the vertical bar, which in a plain-text edit counts lines: 0 + 10 =
    // 10, then 10 − 3 = 7.
    ScrollMemo(&memo, 0, 10);
    EXPECT_EQ(v->value(), 10);
    ScrollMemo(&memo, 0, -3);
    EXPECT_EQ(v->value(), 7);
    ScrollMemo(&memo, 5, 0);
    EXPECT_GT(h->value(), 0);
    const int afterFive = h->value();
    ScrollMemo(&memo, -5, 0);
    EXPECT_EQ(h->value(), 0);
    EXPECT_LE(afterFive, h->maximum());

    // Counts beyond the ends stop at the ends.
    ScrollMemo(&memo, 0, 1000000);
    EXPECT_EQ(v->value(), v->maximum());
    ScrollMemo(&memo, 0, -2147483647);
    EXPECT_EQ(v->value(), 0);
    ScrollMemo(nullptr, 1, 1);  // no memo: nothing happens
}

} // namespace
