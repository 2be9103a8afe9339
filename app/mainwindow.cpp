/*
 * Builds the MDI main window from a table of tool items: menu, caption, action name, tool id,
 * factory and open window. buildMenu turns the table into menus whose actions call openTool.
 * openTool either raises the remembered instance or creates one through the factory, under a wait
 * cursor. setToolFactory can swap a factory and update its action's enabled state. Closing the
 * main window first closes every sub-window and aborts the close while any remain.
 */
#include "app/mainwindow.h"

#include "gui/widgets/messagebox.h"
#include "core/system/versionnote.h"
#include "core/db/database.h"
#include "app/startup.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

QVector<MainWindow::ToolItem> MainWindow::standardTools(const ToolContext& context)
{
    const QString search = QStringLiteral("도서관복본검색");
    const QString biblio = QStringLiteral("서지정보가져오기");
    const QString recommended = QStringLiteral("기관추천도서");
    // Every item starts with no open window; its factory comes from toolFactory for this context.
    const auto entry = [&](const QString& menu, const QString& caption, const char* actionName, Tool tool) {
        return ToolItem{menu, caption, QLatin1String(actionName), tool, toolFactory(tool, context), {}};
    };
    return {
        entry(search, QStringLiteral("도서관소장복본검색"), "N10", Tool::LibrarySearch),
        entry(search, QStringLiteral("멀티사이트검색"), "N11", Tool::MultiSite),
        entry(search, QStringLiteral("소장기관검색"), "N12", Tool::HolderSearch),
        entry(biblio, QStringLiteral("신간정보검색"), "N14", Tool::NewBooks),
        entry(biblio, QStringLiteral("책소개/목차/이미지 검색"), "N16", Tool::Harvest),
        entry(biblio, QStringLiteral("도서검색(ISBN,서명,가격)"), "N17", Tool::BookstoreSearch),
        entry(recommended, QStringLiteral("청소년출판협의회"), "N19", Tool::RecommendedList),
        entry(recommended, QStringLiteral("출판협동조합"), "N20", Tool::CoopNewBooks),
    };
}

MainWindow::MainWindow(const QString& programDir, db::Database* database, QWidget* parent)
    : QMainWindow(parent), programDir_(programDir), database_(database), mdiArea_(new QMdiArea(this)),
      menuBar_(new QMenuBar(this)), tools_(standardTools(ToolContext{database, programDir}))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("도서관복본검색 프로그램"));
    QFont f(QStringList{QStringLiteral("HY견고딕"), QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans KR")});
    f.setPixelSize(14);
    setFont(f);
    resize(1372, 765);
    mdiArea_->setObjectName(QStringLiteral("MDIArea"));
    mdiArea_->setBackground(QColor(0x16, 0x20, 0x2a));
    setCentralWidget(mdiArea_);
    menuBar_->setObjectName(QStringLiteral("AdvMainMenu2"));
    setMenuBar(menuBar_);
    // The tools_ table and menuBar_ are already made by the initialiser list.
    buildMenu();

    // A new updater fetched by the last update goes in place now that it has ended.
    shell::swapInNewUpdater(programDir_);
    // The title carries the version of the copyprobe executable in the program folder.
    const QString exe = QDir(programDir_).absoluteFilePath(QStringLiteral("copyprobe"));
    setWindowTitle(QStringLiteral("도서관복본검색 프로그램 [") + platform::fileVersionText(exe) + QStringLiteral("]"));
}

void MainWindow::buildMenu()
{
    // The first item of each menu name creates its top-level menu, so menus appear in the order
    // they are first used.
    QMap<QString, QMenu*> menus;
    for (const ToolItem& t : tools_) {
        QMenu*& menu = menus[t.menu];
        if (!menu)
            menu = menuBar_->addMenu(t.menu);
        QAction* a = menu->addAction(t.caption);
        a->setObjectName(t.actionName);
        // An item with an empty factory shows as a disabled action.
        a->setEnabled(static_cast<bool>(t.create));
        const Tool tool = t.tool;
        // The tool is looked up again when the action fires, so a factory replaced later is used.
        connect(a, &QAction::triggered, this, [this, tool] { openTool(tool); });
    }
}

QAction* MainWindow::menuAction(Tool tool) const
{
    const ToolItem* t = item(tool);
    // The action is found by its objectName among the menu bar's children.
    return t ? menuBar_->findChild<QAction*>(t->actionName) : nullptr;
}

QWidget* MainWindow::toolWindow(Tool tool) const
{
    const ToolItem* t = item(tool);
    return t ? t->window.data() : nullptr;
}

MainWindow::ToolItem* MainWindow::item(Tool tool)
{
    for (ToolItem& t : tools_)
        if (t.tool == tool)
            return &t;
    return nullptr;
}

const MainWindow::ToolItem* MainWindow::item(Tool tool) const
{
    // The const overload reuses the non-const search.
    return const_cast<MainWindow*>(this)->item(tool);
}

void MainWindow::setToolFactory(Tool tool, ToolFactory create)
{
    if (ToolItem* t = item(tool)) {
        t->create = std::move(create);
        // The action's enabled state follows the new factory.
        if (QAction* a = menuAction(tool))
            a->setEnabled(static_cast<bool>(t->create));
    }
}

void MainWindow::openTool(Tool tool)
{
    ToolItem* t = item(tool);
    if (!t || !t->create)
        return;
    // An open instance is brought to the front (the variable forgets a closed window).
    for (QMdiSubWindow* sub : mdiArea_->subWindowList()) {
        // t->window is a QPointer, so a freed window never matches.
        if (t->window && sub->widget() == t->window.data()) {
            mdiArea_->setActiveSubWindow(sub);
            sub->showMaximized();
            sub->raise();
            return;
        }
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The cursor is restored on every way out, including the error return.
    struct RestoreCursor {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    QWidget* w = nullptr;
    try {
        w = t->create();
    } catch (const std::exception& e) {
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    if (!w)
        return;
    // Both the tool window and its frame are deleted when closed.
    w->setAttribute(Qt::WA_DeleteOnClose);
    QMdiSubWindow* sub = mdiArea_->addSubWindow(w);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(w->windowTitle());
    // The tool window may close itself; its frame goes with it.
    connect(w, &QObject::destroyed, mdiArea_, [frame = QPointer<QMdiSubWindow>(sub)] {
        if (frame)
            frame->close();
    }, Qt::QueuedConnection);
    t->window = w;
    sub->showMaximized();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Tool windows stop their workers as they close.
    mdiArea_->closeAllSubWindows();
    // A sub-window that refused to close keeps the program open.
    if (!mdiArea_->subWindowList().isEmpty()) {
        event->ignore();
        return;
    }
    // The database may be null.
    if (database_)
        database_->connection().close();
    event->accept();
    QApplication::quit();
}
