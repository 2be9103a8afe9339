// The program's message boxes on the small screen users have (1372×765, see
// smallscreen_main.cpp): a box stays on the screen and over its window whatever its
// text, with its details open too, and what its text leaves out is in the details,
// where it can be scrolled, selected and copied.
#include "gui/widgets/messagebox.h"
#include "qstringprint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// A box as it was on the screen, with its details closed and open.
struct SeenBox {
    QString text;
    QString details;
    QRect frame;
    QRect openFrame;  // the details open; the same as frame for a box without details
    QWidget* parent = nullptr;
    bool detailsScroll = false;    // the details area scrolls
    bool detailsCopyable = false;  // read-only, the text selectable
};

// Measures every message box that comes on the screen while it lives, opens its
// details, measures it again and closes it.
class BoxWatcher : public QObject {
public:
    BoxWatcher() { qApp->installEventFilter(this); }
    ~BoxWatcher() override { qApp->removeEventFilter(this); }

    QList<SeenBox> seen;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(object))
                QTimer::singleShot(0, box, [this, box] { measure(box); });
        return false;
    }

private:
    void measure(QMessageBox* box)
    {
        SeenBox s;
        s.text = box->text();
        s.details = box->detailedText();
        s.frame = box->frameGeometry();
        s.parent = box->parentWidget();
        QAbstractButton* more = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QMessageBox::ActionRole)
                more = b;
        if (!more) {
            s.openFrame = s.frame;
            seen << s;
            box->done(0);
            return;
        }
        more->click();
        QTimer::singleShot(0, box, [this, box, s]() mutable {
            s.openFrame = box->frameGeometry();
            if (const auto* edit = box->findChild<QTextEdit*>(); edit && edit->isVisible()) {
                s.detailsScroll = edit->verticalScrollBar()->maximum() > 0;
                s.detailsCopyable = edit->isReadOnly() && (edit->textInteractionFlags() & Qt::TextSelectableByMouse);
            }
            seen << s;
            box->done(0);
        });
    }
};

QStringList libraries(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("경상남도교육청김해도서관%1").arg(i, 3, 10, QLatin1Char('0'));
    return names;
}

const QString kHostFileLine = QStringLiteral("\n(프로그램 폴더의 hosts.json: /home/사서/copyprobe/hosts.json)");

TEST(MessageBoxOnASmallScreen, EveryBoxStaysOnTheScreenOverItsWindowAndKeepsItsWholeText)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 1372, 765)) << "the suite's own screen (smallscreen_main.cpp)";
    const QRect available = screen->availableGeometry();

    QWidget window;
    window.setGeometry(120, 60, 1100, 620);
    window.show();

    const QStringList names = libraries(150);
    QStringList lines;
    for (int i = 1; i <= 400; ++i)
        lines << QStringLiteral("%1번째 줄의 내용").arg(i);
    const QString startWarning = QStringLiteral("hosts.json에 주소나 토큰이 없는 도서관: ")
                                 + names.first(5).join(QStringLiteral(", ")) + QStringLiteral(" 외 145곳")
                                 + kHostFileLine;
    const QString wholeList = QStringLiteral("hosts.json에 주소나 토큰이 없는 도서관:\n") + names.join(u'\n');

    enum class Show { Message, Warning, Error, Question };
    struct Case {
        const char* what;
        Show show;
        QString text;
        QString details;
        bool shownWhole;  // the text fits as it is
    };
    const Case cases[] = {
        {"a short message", Show::Message, QStringLiteral("저장했습니다."), {}, true},
        {"the start warning: a few libraries named, the rest counted, every one in the details", Show::Warning,
         startWarning, wholeList, true},
        {"a list of 150 libraries in the text itself", Show::Warning,
         QStringLiteral("hosts.json에 주소나 토큰이 없는 도서관: ") + names.join(QStringLiteral(", ")) + kHostFileLine,
         {}, false},
        {"a list of 150 libraries with details of its own", Show::Warning,
         QStringLiteral("hosts.json에 주소나 토큰이 없는 도서관: ") + names.join(QStringLiteral(", ")), wholeList, false},
        {"400 lines", Show::Error, lines.join(u'\n'), {}, false},
        {"a question of 400 lines", Show::Question, lines.join(u'\n'), {}, false},
        {"a path without a break", Show::Error, QStringLiteral("파일: /") + QString(3000, u'a'), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoxWatcher watcher;
        switch (c.show) {
        case Show::Message: platform::showMessage(c.text, &window); break;
        case Show::Warning: platform::showWarning(c.text, &window, c.details); break;
        case Show::Error: platform::showError(c.text, &window); break;
        case Show::Question: platform::askYesNo(c.text, &window); break;
        }
        ASSERT_EQ(watcher.seen.size(), 1);
        const SeenBox& box = watcher.seen.first();
        EXPECT_TRUE(available.contains(box.frame)) << box.frame.height() << " px high, " << box.frame.width() << " wide";
        EXPECT_TRUE(available.contains(box.openFrame))
            << "details open: " << box.openFrame.height() << " px high, " << box.openFrame.width() << " wide";
        EXPECT_EQ(box.parent, &window);
        EXPECT_TRUE(window.frameGeometry().contains(box.frame.center()));
        if (c.shownWhole) {
            EXPECT_EQ(box.text, c.text);
            EXPECT_EQ(box.details, c.details);
        } else {
            // The box keeps the text's beginning and says where the rest is; the details
            // hold the whole text, then the message's own details.
            const QString kept = box.text.section(QStringLiteral("\n…\n"), 0, 0);
            EXPECT_GT(kept.size(), 40) << box.text.toStdString();
            EXPECT_TRUE(c.text.startsWith(kept)) << box.text.toStdString();
            EXPECT_TRUE(box.text.contains(QStringLiteral("전체 내용은"))) << box.text.toStdString();
            EXPECT_EQ(box.details, c.details.isEmpty() ? c.text : c.text + QStringLiteral("\n\n") + c.details);
        }
        if (!box.details.isEmpty()) {
            // Every list here is longer than the details area.
            EXPECT_TRUE(box.detailsScroll);
            EXPECT_TRUE(box.detailsCopyable);
        }
    }
}

} // namespace
