#include "app/mainwindow.h"

#include "gui/widgets/messagebox.h"
#include "core/system/versionnote.h"
#include "app/database.h"
#include "app/session.h"
#include "app/startup.h"
#include "app/toolwindows.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

QVector<MainWindow::ToolItem> MainWindow::standardTools()
{
    const QString search = QStringLiteral("도서관복본검색");
    const QString biblio = QStringLiteral("서지정보가져오기");
    const QString recommended = QStringLiteral("기관추천도서");
    return {
        {search, QStringLiteral("도서관소장복본검색"), QStringLiteral("N10"), &frmLibrarySearch, shell::toolFactory("LibrarySearchWindow")},
        {search, QStringLiteral("멀티사이트검색"), QStringLiteral("N11"), &frmMultiSite, shell::toolFactory("TfrmMultiSite")},
        {search, QStringLiteral("소장기관검색"), QStringLiteral("N12"), &frmSojang, shell::toolFactory("HolderSearchWindow")},
        {biblio, QStringLiteral("신간정보검색"), QStringLiteral("N14"), &frmKyobobook, shell::toolFactory("TfrmKyobobook")},
        {biblio, QStringLiteral("책소개/목차/이미지 검색"), QStringLiteral("N16"), &frmKyoboExtIndex, shell::toolFactory("TfrmKyoboExtIndex")},
        {biblio, QStringLiteral("도서검색(ISBN,서명,가격)"), QStringLiteral("N17"), &frmAladinSearch, shell::toolFactory("TfrmAladinSearch")},
        {recommended, QStringLiteral("청소년출판협의회"), QStringLiteral("N19"), &frmchucheonOrg, shell::toolFactory("TfrmchucheonOrg")},
        {recommended, QStringLiteral("출판협동조합"), QStringLiteral("N20"), &frmkpcbook, shell::toolFactory("Tfrmkpcbook")},
    };
}

MainWindow::MainWindow(const QString& programDir, QWidget* parent)
    : QMainWindow(parent), programDir_(programDir), mdiArea_(new QMdiArea(this)), AdvMainMenu2(new QMenuBar(this)),
      tools_(standardTools())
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
    AdvMainMenu2->setObjectName(QStringLiteral("AdvMainMenu2"));
    setMenuBar(AdvMainMenu2);
    buildMenu();
    FormCreate();
}

void MainWindow::buildMenu()
{
    QMap<QString, QMenu*> menus;
    for (const ToolItem& t : tools_) {
        QMenu*& menu = menus[t.menu];
        if (!menu)
            menu = AdvMainMenu2->addMenu(t.menu);
        QAction* a = menu->addAction(t.caption);
        a->setObjectName(t.handler);
        a->setEnabled(static_cast<bool>(t.create));
        const QString handler = t.handler;
        connect(a, &QAction::triggered, this, [this, handler] {
            QMetaObject::invokeMethod(this, (handler + QStringLiteral("Click")).toLatin1().constData());
        });
    }
}

QAction* MainWindow::menuAction(const QString& handler) const
{
    return AdvMainMenu2->findChild<QAction*>(handler);
}

MainWindow::ToolItem* MainWindow::item(const QString& handler)
{
    for (ToolItem& t : tools_)
        if (t.handler == handler)
            return &t;
    return nullptr;
}

void MainWindow::setToolFactory(const QString& handler, Factory create)
{
    if (ToolItem* t = item(handler)) {
        t->create = std::move(create);
        if (QAction* a = menuAction(handler))
            a->setEnabled(static_cast<bool>(t->create));
    }
}

void MainWindow::openTool(const QString& handler)
{
    ToolItem* t = item(handler);
    if (!t || !t->create)
        return;
    // An open instance is brought to the front (the variable forgets a closed window).
    for (QMdiSubWindow* sub : mdiArea_->subWindowList()) {
        if (*t->variable && sub->widget() == t->variable->data()) {
            mdiArea_->setActiveSubWindow(sub);
            sub->showMaximized();
            sub->raise();
            return;
        }
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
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
    w->setAttribute(Qt::WA_DeleteOnClose);
    QMdiSubWindow* sub = mdiArea_->addSubWindow(w);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(w->windowTitle());
    // The tool window may close itself; its frame goes with it.
    connect(w, &QObject::destroyed, mdiArea_, [frame = QPointer<QMdiSubWindow>(sub)] {
        if (frame)
            frame->close();
    }, Qt::QueuedConnection);
    *t->variable = w;
    sub->showMaximized();
}

void MainWindow::FormCreate()
{
    shell::swapInNewUpdater(programDir_);
    const QString exe = QDir(programDir_).absoluteFilePath(QStringLiteral("copyprobe"));
    setWindowTitle(QStringLiteral("도서관복본검색 프로그램 [") + platform::fileVersionText(exe) + QStringLiteral("]"));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Tool windows stop their workers as they close.
    mdiArea_->closeAllSubWindows();
    if (!mdiArea_->subWindowList().isEmpty()) {
        event->ignore();
        return;
    }
    if (DataModule2 && DataModule2->FDConnection1->Connected())
        DataModule2->FDConnection1->setConnected(false);
    event->accept();
    QApplication::quit();
}
