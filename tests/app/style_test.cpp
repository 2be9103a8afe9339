#include "clippedtext.h"
#include "programstyle.h"
#include "app/style.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

QString name(const QColor& c) { return c.name(); }

} // namespace

TEST(CyanDusk, TextColourIsKeptWhereItStandsOutAndMovedWhereItDoesNot)
{
    const QColor lightInk(0xe6, 0xf4, 0xf7);
    const QColor panel(0x2a, 0x3b, 0x4c);
    const QColor button(0x34, 0x4b, 0x60);
    struct Case {
        QColor text, background;
        bool kept;
    } cases[] = {
        {lightInk, panel, true},                           // the look's own pair
        {Qt::white, QColor(128, 128, 0), true},            // white on olive, 4.2:1
        {Qt::black, QColor(0xff, 0xfb, 0xf0), true},       // black on cream
        {lightInk, Qt::white, false},                      // near-white on a white status line
        {lightInk, QColor(0xff, 0xfb, 0xf0), false},       // near-white on cream
        {Qt::red, button, false},                          // red on the dark button, 2.3:1
        {lightInk, QColor(0xe0, 0xc0, 0x00), false},       // near-white on yellow
        {QColor(0x20, 0x20, 0x20), panel, false},          // near-black on the dark panel
    };
    for (const Case& c : cases) {
        const QColor drawn = shell::readableOn(c.text, c.background);
        const std::string what = (name(c.text) + " on " + name(c.background) + " drawn " + name(drawn)).toStdString();
        if (c.kept) {
            EXPECT_EQ(drawn, c.text) << what;
            continue;
        }
        EXPECT_GE(shell::contrastRatio(drawn, c.background), 4.4) << what;
        // A coloured text keeps its hue.
        if (c.text.hsvSaturation() > 128) {
            EXPECT_LE(std::abs(drawn.hsvHue() - c.text.hsvHue()), 10) << what;
        }
    }

    // Grey on the same grey: neither white nor the dark ink reaches 4.5:1; the better
    // of the two is taken.
    const QColor grey(0x77, 0x77, 0x77);
    EXPECT_GE(shell::contrastRatio(shell::readableOn(grey, grey), grey), 3.0);
    EXPECT_DOUBLE_EQ(shell::contrastRatio(Qt::black, Qt::white), 21.0);
}

TEST(CyanDusk, CaptionsThatWindowsColourAreDrawnReadableWhereverTheyStand)
{
    // The colours windows give their controls: a white status line, a cream arrow, a
    // red caption on a button, a button filled yellow by its own style sheet, a group
    // on a white panel. Under the program's look every caption reads at 3:1 or more.
    const testsupport::ProgramStyle style;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto panelled = [&](QWidget* w, const QColor& background) {
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, background);
        w->setPalette(p);
        layout->addWidget(w);
    };
    auto* status = new QLabel(QStringLiteral("신간받기 작업중단: 연결 거부"));
    status->setObjectName("status");
    panelled(status, Qt::white);
    auto* arrow = new QLabel(QStringLiteral("=======>"));
    arrow->setObjectName("arrow");
    panelled(arrow, QColor(0xff, 0xfb, 0xf0));
    auto* clear = new QPushButton(QStringLiteral("All Clear"));
    clear->setObjectName("clear");
    QPalette red = clear->palette();
    red.setColor(QPalette::ButtonText, Qt::red);
    clear->setPalette(red);
    layout->addWidget(clear);
    auto* yellow = new QPushButton(QStringLiteral("선택행부터실행"));
    yellow->setObjectName("yellow");
    yellow->setStyleSheet(QStringLiteral("background-color: #e0c000;"));
    layout->addWidget(yellow);
    auto* group = new QGroupBox(QStringLiteral("진행상황"));
    group->setObjectName("group");
    auto* inside = new QVBoxLayout(group);
    inside->addWidget(new QLabel(QStringLiteral("검색건수")));
    panelled(group, Qt::white);
    window.resize(400, 320);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QStringList faint = testsupport::faintCaptions(window);
    EXPECT_TRUE(faint.isEmpty()) << faint.join("; ").toStdString();
}
