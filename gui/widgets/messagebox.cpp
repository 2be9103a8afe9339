#include "gui/widgets/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>
#include <mutex>

namespace platform {
namespace {
std::mutex hookMutex;
MessageHook currentHook;

MessageHook hook()
{
    std::lock_guard lock(hookMutex);
    return currentHook;
}

QString title() { return QApplication::applicationDisplayName(); }

// Room kept around the box for the title bar and borders the window manager adds,
// where the parent's window does not tell larger ones.
const QMargins kFrameAllowance(8, 40, 8, 8);

// The first `length` characters of text, cut at the end of a line or a word where one
// is near, followed by where the rest is.
QString beginningOf(const QString& text, int length)
{
    QString kept = text.left(length);
    if (length < text.size()) {
        const int lineEnd = kept.lastIndexOf(QLatin1Char('\n'));
        const int wordEnd = kept.lastIndexOf(QLatin1Char(' '));
        if (lineEnd > length * 3 / 4)
            kept.truncate(lineEnd);
        else if (wordEnd > length * 3 / 4)
            kept.truncate(wordEnd);
    }
    while (!kept.isEmpty() && kept.back().isSpace())
        kept.chop(1);
    QString more = QMessageBox::tr("Show Details...");
    while (more.endsWith(QLatin1Char('.')))
        more.chop(1);
    return kept + QStringLiteral("\n…\n(전체 내용은 [%1]에서 보고 복사할 수 있습니다.)").arg(more.remove(QLatin1Char('&')));
}

// A message box that fits the available part of its screen. Qt sizes a box to its
// text on the way to the screen: the width is capped, the height is not. The box
// measures itself there, before the window appears, with its details open (the user
// may open them): a text that does not fit keeps the longest beginning that does, and
// the details take the whole text.
class ScreenFitBox : public QMessageBox {
public:
    ScreenFitBox(Icon icon, const QString& text, const QString& details, StandardButtons buttons, QWidget* parent)
        : QMessageBox(icon, title(), QString(), buttons, parent), text_(text), details_(details)
    {
        setTextFormat(Qt::PlainText);
        setText(text);
        if (!details.isEmpty())
            setDetailedText(details);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        fitToScreen();
        // Sizes the box as fitted and centres it over its parent, within the screen.
        QMessageBox::showEvent(event);
        keepOpenDetailsOnScreen();
    }

private:
    QMargins frame() const
    {
        QMargins frame = kFrameAllowance;
        if (QWidget* p = parentWidget()) {
            if (const QWindow* w = p->window()->windowHandle()) {
                const QMargins m = w->frameMargins();
                frame = QMargins(qMax(frame.left(), m.left()), qMax(frame.top(), m.top()),
                                 qMax(frame.right(), m.right()), qMax(frame.bottom(), m.bottom()));
            }
        }
        return frame;
    }

    QSize room() const { return screen()->availableGeometry().size().shrunkBy(frame()); }

    // Opened details make the box taller downwards: the box stands high enough for them.
    void keepOpenDetailsOnScreen()
    {
        const QRect available = screen()->availableGeometry();
        const QMargins frame = this->frame();
        const int over = geometry().top() + openHeight_ + frame.bottom() - (available.bottom() + 1);
        if (over <= 0)
            return;
        const int top = qMax(available.top() + frame.top(), geometry().top() - over);
        move(x(), top - (geometry().top() - y()));
    }

    QWidget* detailsArea() const
    {
        const auto* edit = findChild<QTextEdit*>();
        return edit ? edit->parentWidget() : nullptr;
    }

    // The box's size with text and its details open. The box is visible in its show
    // event: setText() lays it out again at the width it will have.
    QSize measured(const QString& text)
    {
        QWidget* details = detailsArea();
        const bool closed = details && details->isHidden();
        if (closed)
            details->show();
        setText(text);
        const QSize size = this->size();
        openHeight_ = size.height();
        if (closed)
            details->hide();
        return size;
    }

    void fitToScreen()
    {
        const QSize room = this->room();
        const auto fits = [&](const QString& text) {
            const QSize size = measured(text);
            return size.width() <= room.width() && size.height() <= room.height();
        };
        QString shown = text_;
        if (!fits(text_)) {
            setDetailedText(details_.isEmpty() ? text_ : text_ + QStringLiteral("\n\n") + details_);
            int fitting = 0;
            int over = int(text_.size());
            while (over - fitting > 1) {
                const int length = fitting + (over - fitting) / 2;
                (fits(beginningOf(text_, length)) ? fitting : over) = length;
            }
            shown = beginningOf(text_, fitting);
        }
        measured(shown);
        setText(shown);
    }

    const QString text_;
    const QString details_;
    int openHeight_ = 0;  // the fitted box's height with its details open
};

void show(MessageKind kind, const QString& text, const QString& details, QWidget* parent)
{
    if (auto h = hook()) {
        h(kind, text, details, parent);
        return;
    }
    ScreenFitBox box(kind == MessageKind::Error     ? QMessageBox::Critical
                     : kind == MessageKind::Warning ? QMessageBox::Warning
                                                    : QMessageBox::Information,
                     text, details, QMessageBox::Ok, parent);
    box.exec();
}
} // namespace

MessageHook setMessageHook(MessageHook h)
{
    std::lock_guard lock(hookMutex);
    std::swap(currentHook, h);
    return h;
}

void showMessage(const QString& text, QWidget* parent) { show(MessageKind::Information, text, QString(), parent); }
void showWarning(const QString& text, QWidget* parent, const QString& details)
{
    show(MessageKind::Warning, text, details, parent);
}
void showError(const QString& text, QWidget* parent) { show(MessageKind::Error, text, QString(), parent); }

bool askYesNo(const QString& text, QWidget* parent)
{
    if (auto h = hook())
        return h(MessageKind::Question, text, QString(), parent);
    ScreenFitBox box(QMessageBox::Question, text, QString(), QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace platform
