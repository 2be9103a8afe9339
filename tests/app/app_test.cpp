#include "clippedtext.h"
#include "heldlease.h"
#include "messagecapture.h"
#include "programstyle.h"
#include "pipewatch.h"
#include "foldersnapshot.h"
#include "straycopies.h"
#include "warningcapture.h"
#include "app/appconfig.h"
#include "app/mainwindow.h"
#include "app/session.h"
#include "app/startup.h"
#include "core/db/database.h"
#include "gui/biblio/bookstoresearchwindow.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProcess>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A stand-in updater that records how it was started.
void writeStandInUpdater(const QDir& dir)
{
    writeFile(dir.filePath("probeupdate"),
              "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/started.txt\"\n", true);
}

bool waitForFile(const QString& path, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (QFile::exists(path) && !readFile(path).isEmpty())
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

// copyprobe.ini beside the program as the program reads it at its start: a plain file or a
// link to one gives its settings; a pipe put there (the program folder may be one others
// write) is not waited on, and leaves the defaults, a line in the log and a database
// message that says the file could not be read, not that its values are wrong.
TEST(AppConfig, SettingsAreReadFromAPlainFileOnlyAndAPipeLeavesTheDefaults)
{
    const struct {
        const char* what;
        bool pipe, link;
    } cases[] = {
        {"a plain file", false, false},
        {"a link to a plain file", false, true},
        {"a pipe", true, false},
        {"a link to a pipe", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString ini = shell::iniPath(dir.path());
        const QString made = c.link ? dir.filePath(QStringLiteral("elsewhere")) : ini;
        if (c.pipe)
            ASSERT_TRUE(testsupport::makePipe(made));
        else
            writeFile(made, "[Database]\nServer=db.example\n[User]\nUserID=clerk\nUserLevel=3\n");
        if (c.link) {
            ASSERT_TRUE(QFile::link(made, ini));
        }
        const testsupport::PipeWatch watch(c.pipe ? QStringList{made} : QStringList());
        testsupport::WarningCapture log;

        const shell::AppConfig config = shell::AppConfig::load(ini);

        EXPECT_FALSE(watch.freed()) << "the program waited on the pipe until a writer came";
        EXPECT_EQ(config.database.server.toStdString(), c.pipe ? "" : "db.example");
        EXPECT_EQ(config.userID.toStdString(), c.pipe ? "" : "clerk");
        EXPECT_EQ(config.userLevel.toStdString(), c.pipe ? "0" : "3");
        EXPECT_EQ(log.of("copyprobe.gui").size(), c.pipe ? 1 : 0) << log.lines().join(" | ").toStdString();
        const QString said = db::unreachableMessage(QString());
        EXPECT_TRUE(said.contains(ini)) << said.toStdString();
        EXPECT_EQ(said.contains(QStringLiteral("설정 파일을 읽을 수 없습니다: 일반 파일이 아닙니다.")), c.pipe)
            << said.toStdString();
        EXPECT_EQ(said.contains(QStringLiteral("Server, Port")), !c.pipe) << said.toStdString();
    }
}

// copyprobe.ini under a lease that a file server on this computer holds: read once the
// server lets go of it; where it never does, the program starts on the defaults after a
// few seconds, and the database's message names the file and why it could not be read.
TEST(AppConfig, SettingsUnderALeaseAreReadOnceLetGoAndNamedAsUnreadWhereNot)
{
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go after a moment" : "never let go");
        QTemporaryDir dir;
        const QString ini = shell::iniPath(dir.path());
        writeFile(ini, "[Database]\nServer=db.example\n[User]\nUserID=clerk\n");
        const testsupport::HeldLease lease(ini, letGo ? std::optional(std::chrono::milliseconds(300)) : std::nullopt);
        if (!lease.whyNoTest().isEmpty())
            GTEST_SKIP() << lease.whyNoTest().toStdString();
        testsupport::WarningCapture log;

        const shell::AppConfig config = shell::AppConfig::load(ini);

        EXPECT_EQ(config.database.server.toStdString(), letGo ? "db.example" : "");
        EXPECT_EQ(config.userID.toStdString(), letGo ? "clerk" : "");
        EXPECT_EQ(log.of("copyprobe.gui").size(), letGo ? 0 : 1) << log.lines().join(" | ").toStdString();
        const QString said = db::unreachableMessage(QString());
        EXPECT_TRUE(said.contains(ini)) << said.toStdString();
        EXPECT_EQ(said.contains(QStringLiteral("설정 파일을 읽을 수 없습니다: 다른 프로그램")), !letGo) << said.toStdString();
        if (letGo) {
            EXPECT_TRUE(lease.wasAsked()) << "the file was read before the lease was let go";
        }
    }
}

TEST(StartArgument, OnlyTheTwoExactValuesStartNormally)
{
    struct Case {
        QStringList args;
        bool normal;
    } cases[] = {
        {{"copyprobe", "0593"}, true},
        {{"copyprobe", "9062br"}, true},
        {{"copyprobe", "0593", "extra"}, true},
        {{"copyprobe"}, false},
        {{"copyprobe", "9062BR"}, false},
        {{"copyprobe", " 0593"}, false},
        {{"copyprobe", "0593 "}, false},
        {{"copyprobe", ""}, false},
        {{"copyprobe", "extra", "0593"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::isNormalStart(c.args), c.normal) << c.args.join(',').toStdString();
}

TEST(HandOver, MissingUpdaterShowsPathJoinedToNotice)
{
    QTemporaryDir dir;
    testsupport::MessageCapture messages;
    EXPECT_FALSE(shell::handOverToUpdater(dir.path()));
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_EQ(messages.last(), dir.path() + "/probeupdate" + QStringLiteral("자동업데이트 프로그램을 찾을수가 없습니다."));
}

TEST(HandOver, PlainStartOfTheProgramStartsTheUpdaterAndEnds)
{
    // The real program in a temporary program folder with a stand-in updater.
    QTemporaryDir dir;
    const QDir program(dir.path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(COPYPROBE_TEST_BIN_DIR "/copyprobe"), program.filePath("copyprobe")));
    writeStandInUpdater(program);
    for (const QStringList& args : {QStringList{}, QStringList{"9062BR"}}) {
        QFile::remove(program.filePath("started.txt"));
        QProcess p;
        p.setWorkingDirectory(QDir::tempPath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(program.filePath("copyprobe"), args);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0);
        ASSERT_TRUE(waitForFile(program.filePath("started.txt")));
        EXPECT_EQ(readFile(program.filePath("started.txt")), "0|") << "the updater gets no argument";
    }
}

TEST(UpdaterSwap, TheCopyAnInstallLeftReplacesTheUpdaterAndItsRecordGoes)
{
    QTemporaryDir dir;
    const QDir program(dir.path());
    const QString record = testsupport::waitingRecordPath(program.path(), "probeupdate");
    writeFile(program.filePath("probeupdate"), "old");
    ASSERT_NO_FATAL_FAILURE(testsupport::writeWaitingCopy(program.path(), "probeupdate", "new"));
    shell::swapInNewUpdater(program.path());
    EXPECT_EQ(readFile(program.filePath("probeupdate")), "new");
    EXPECT_FALSE(QFile::exists(program.filePath("probeupdate.temp")));
    EXPECT_FALSE(QFile::exists(record));

    // No updater yet: the copy is still put in place.
    QFile::remove(program.filePath("probeupdate"));
    ASSERT_NO_FATAL_FAILURE(testsupport::writeWaitingCopy(program.path(), "probeupdate", "newer"));
    shell::swapInNewUpdater(program.path());
    EXPECT_EQ(readFile(program.filePath("probeupdate")), "newer");
    EXPECT_FALSE(QFile::exists(record));

    // Nothing to swap: the updater stays as it is.
    shell::swapInNewUpdater(program.path());
    EXPECT_EQ(readFile(program.filePath("probeupdate")), "newer");
}

// Nothing to install, and under the updater's copy something no install left waiting: both
// programs stay as they were, and the program starts at each of two starts.
TEST(UpdaterSwap, AStrayCopyLeavesBothProgramsAsTheyWereAtEachStart)
{
    const QByteArray whole = QByteArray(4096, 'u') + "the new updater";
    for (const testsupport::StrayCopy& stray : testsupport::strayCopies()) {
        SCOPED_TRACE(stray.name);
        QTemporaryDir dir;
        const QDir program(dir.path());
        writeFile(program.filePath("copyprobe"), "old main program", true);
        writeFile(program.filePath("probeupdate"), "old updater", true);
        ASSERT_NO_FATAL_FAILURE(stray.put(program.path(), "probeupdate", whole));
        const auto before = testsupport::snapshot(program.path());
        testsupport::PipeWatch watch(program.filePath("probeupdate.temp"));
        testsupport::WarningCapture log;
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            MainWindow main(program.path());
            EXPECT_EQ(testsupport::snapshot(program.path()), before) << "nothing moved, removed or given a mode";
        }
        EXPECT_FALSE(watch.freed()) << "the start waited on the pipe";
        EXPECT_FALSE(log.of("copyprobe.updater").filter(program.filePath("probeupdate.temp")).isEmpty())
            << "what stays is logged";
    }
}

TEST(UpdaterSwap, WorksAgainstTheProgramFolderNotTheCurrentDirectory)
{
    QTemporaryDir programDir, otherDir;
    const QDir program(programDir.path());
    writeFile(program.filePath("probeupdate"), "old");
    ASSERT_NO_FATAL_FAILURE(testsupport::writeWaitingCopy(program.path(), "probeupdate", "new"));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(otherDir.path());
    ASSERT_NO_FATAL_FAILURE(testsupport::writeWaitingCopy(otherDir.path(), "probeupdate", "stray"));
    {
        MainWindow main(program.path());
    }
    QDir::setCurrent(cwd);
    EXPECT_EQ(readFile(program.filePath("probeupdate")), "new");
    EXPECT_FALSE(QFile::exists(QDir(otherDir.path()).filePath("probeupdate")));
}

// Stand-ins with the class names the menu looks for; kept local to this file so that
// they do not clash with the real windows the program links.
namespace {
class StandInToolWindow : public QWidget {
    Q_OBJECT
};
class HolderSearchWindow : public QWidget {
    Q_OBJECT
};
} // namespace

TEST(MainWindow, MenuCaptionsAndVersionInTheTitle)
{
    MainWindow main(QStringLiteral(COPYPROBE_TEST_BIN_DIR));
    EXPECT_EQ(main.windowTitle(), QStringLiteral("도서관복본검색 프로그램 [v%1 build %2]")
                                      .arg(QString(COPYPROBE_VERSION_TEXT).section('.', 0, 2),
                                           QString(COPYPROBE_VERSION_TEXT).section('.', 3, 3)));
    const QStringList tops = {"도서관복본검색", "서지정보가져오기", "기관추천도서"};
    QStringList seenTops;
    for (QAction* a : main.menuBar()->actions())
        seenTops << a->text();
    EXPECT_EQ(seenTops, tops);
    const QVector<MainWindow::ToolItem> tools = MainWindow::standardTools();
    ASSERT_EQ(tools.size(), 8);
    for (const MainWindow::ToolItem& t : tools) {
        QAction* a = main.menuAction(t.tool);
        ASSERT_NE(a, nullptr) << t.actionName.toStdString();
        EXPECT_EQ(a->text(), t.caption);
        // Every tool of the menu is built into the program, so every item opens a window.
        EXPECT_TRUE(a->isEnabled()) << t.actionName.toStdString();
    }

    QTemporaryDir empty;
    MainWindow noVersion(empty.path());
    EXPECT_TRUE(noVersion.windowTitle().startsWith(QStringLiteral("도서관복본검색 프로그램 [GetFileVersionInfo failed: (")));
}

TEST(MainWindow, ToolWindowsAreSingleInstance)
{
    MainWindow main(QStringLiteral(COPYPROBE_TEST_BIN_DIR));
    main.show();
    int created = 0;
    main.setToolFactory(shell::Tool::MultiSite, [&] { ++created; return new StandInToolWindow; });
    main.setToolFactory(shell::Tool::HolderSearch, [&] { ++created; return new HolderSearchWindow; });

    main.menuAction(shell::Tool::MultiSite)->trigger();
    main.menuAction(shell::Tool::MultiSite)->trigger();
    EXPECT_EQ(created, 1);
    ASSERT_EQ(main.mdiArea()->subWindowList().size(), 1);
    QMdiSubWindow* sub = main.mdiArea()->subWindowList().first();
    EXPECT_TRUE(sub->isMaximized());
    QPointer<QWidget> first = main.toolWindow(shell::Tool::MultiSite);
    EXPECT_EQ(first.data(), sub->widget());

    main.menuAction(shell::Tool::HolderSearch)->trigger();
    EXPECT_EQ(main.mdiArea()->subWindowList().size(), 2);
    main.menuAction(shell::Tool::MultiSite)->trigger();  // brings the first one forward
    EXPECT_EQ(created, 2);
    EXPECT_EQ(main.mdiArea()->activeSubWindow()->widget(), first.data());

    // Closed windows are freed; the next click creates a fresh one.
    first->close();
    QDeadlineTimer deadline(5000);
    while (main.mdiArea()->subWindowList().size() != 1 && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(main.toolWindow(shell::Tool::MultiSite), nullptr);
    EXPECT_EQ(main.mdiArea()->subWindowList().size(), 1);
    main.menuAction(shell::Tool::MultiSite)->trigger();
    EXPECT_EQ(created, 3);
    EXPECT_NE(main.toolWindow(shell::Tool::MultiSite), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "hourglass restored";
}

TEST(MainWindow, FailedCreationRestoresCursorAndKeepsVariable)
{
    MainWindow main(QStringLiteral(COPYPROBE_TEST_BIN_DIR));
    testsupport::MessageCapture messages;
    main.setToolFactory(shell::Tool::HolderSearch, []() -> QWidget* { throw std::runtime_error("boom"); });
    main.menuAction(shell::Tool::HolderSearch)->trigger();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(main.toolWindow(shell::Tool::HolderSearch), nullptr);
    EXPECT_EQ(messages.last(), "boom");
    EXPECT_TRUE(main.mdiArea()->subWindowList().isEmpty());
}

TEST(MainWindow, TheBookstoreSearchKeepsItsRequestLogInTheProgramFolder)
{
    const QTemporaryDir program;
    testsupport::MessageCapture messages;  // the database tools say there is no database
    MainWindow main(program.path());
    main.menuAction(shell::Tool::BookstoreSearch)->trigger();
    const auto* tool = qobject_cast<BookstoreSearchWindow*>(main.toolWindow(shell::Tool::BookstoreSearch));
    ASSERT_NE(tool, nullptr);
    const QString log = QDir(program.path()).filePath(QStringLiteral("result_process.log"));
    EXPECT_EQ(tool->logPath(), log);
    EXPECT_TRUE(QFile::exists(log));
}

TEST(MainWindow, EveryToolShowsItsCaptionsWholeAndReadableAtTheDesignSize)
{
    // The program's style on the design screen's main window; every tool opened from
    // the menu, each page of a tool with pages looked at, and the controls that a
    // choice brings up: no caption cut, none painted too faint to read, and the
    // sub-window buttons readable, maximised in the menu bar and restored in title bars.
    const testsupport::ProgramStyle style;
    testsupport::MessageCapture messages;  // the database tools say there is no database
    // Buttons that bring up controls a tool hides when it opens.
    const QHash<shell::Tool, QStringList> choices = {
        {shell::Tool::BookstoreSearch, {QStringLiteral("RadioGroup1_1")}},  // the ISBN lists and the arrow
    };
    {
        const QTemporaryDir program;  // the bookstore search makes its request log there
        MainWindow main(program.path());
        main.resize(1372, 765);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        for (const MainWindow::ToolItem& t : MainWindow::standardTools()) {
            main.menuAction(t.tool)->trigger();
            QWidget* tool = main.toolWindow(t.tool);
            ASSERT_NE(tool, nullptr) << t.actionName.toStdString();
            QTest::qWait(50);
            QStringList clipped, faint;
            auto look = [&] {
                clipped << testsupport::clippedCaptions(*tool);
                faint << testsupport::faintCaptions(*tool);
            };
            QList<QTabWidget*> pages = tool->findChildren<QTabWidget*>();
            pages.removeIf([](QTabWidget* p) { return !p->isVisible(); });
            if (pages.isEmpty())
                look();
            for (QTabWidget* p : pages) {
                for (int i = 0; i < p->count(); ++i) {
                    p->setCurrentIndex(i);
                    QTest::qWait(20);
                    look();
                }
            }
            for (const QString& name : choices.value(t.tool)) {
                auto* choice = tool->findChild<QAbstractButton*>(name);
                ASSERT_NE(choice, nullptr) << name.toStdString();
                choice->click();
                QTest::qWait(20);
                look();
            }
            clipped.removeDuplicates();
            faint.removeDuplicates();
            EXPECT_TRUE(clipped.isEmpty()) << t.caption.toStdString() << ": "
                                           << clipped.join(QStringLiteral("; ")).toStdString();
            EXPECT_TRUE(faint.isEmpty()) << t.caption.toStdString() << ": "
                                         << faint.join(QStringLiteral("; ")).toStdString();
            QMdiSubWindow* sub = main.mdiArea()->activeSubWindow();
            ASSERT_NE(sub, nullptr);
            const QStringList controls = testsupport::faintWindowControls(*sub);
            EXPECT_TRUE(controls.isEmpty()) << controls.join(QStringLiteral("; ")).toStdString();
        }

        // Two tools side by side, one of them active.
        const QList<QMdiSubWindow*> subs = main.mdiArea()->subWindowList();
        ASSERT_GE(subs.size(), 2);
        for (QMdiSubWindow* sub : subs)
            sub->showNormal();
        main.mdiArea()->tileSubWindows();
        main.mdiArea()->setActiveSubWindow(subs.first());
        QTest::qWait(50);
        for (QMdiSubWindow* sub : {subs.first(), subs.last()}) {
            const QStringList controls = testsupport::faintWindowControls(*sub);
            EXPECT_TRUE(controls.isEmpty()) << controls.join(QStringLiteral("; ")).toStdString();
        }
    }
}

TEST(MainWindow, EveryGridShowsValuesOfFixedFormWhole)
{
    // Every tool with a grid, opened from the menu at the design size in the program's
    // style: the columns of ISBNs, dates, prices and counts show the widest of them
    // whole and are never narrower than designed (0: no designed width). A column that
    // shows an ISBN as the user imported or typed it shows it with its hyphens.
    const testsupport::ProgramStyle style;
    testsupport::MessageCapture messages;  // the database tools say there is no database
    const QString isbn = QStringLiteral("9788936434120"), typedIsbn = QStringLiteral("978-89-320-2123-4"),
                  date = QStringLiteral("2026-11-30"), price = QStringLiteral("1,250,000"),
                  count = QStringLiteral("10000");
    struct Column {
        int column;
        QString value;
        int designed;
    };
    const struct {
        shell::Tool tool;
        QList<Column> columns;
    } grids[] = {
        {shell::Tool::LibrarySearch,
         {{0, count, 79}, {2, typedIsbn, 120}, {7, date, 87}, {8, price, 97}, {10, count, 93}}},
        {shell::Tool::HolderSearch, {{0, count, 0}, {1, typedIsbn, 0}, {5, date, 0}, {6, price, 0}, {8, count, 0}}},
        {shell::Tool::BookstoreSearch,
         {{0, count, 64}, {1, typedIsbn, 98}, {2, typedIsbn, 102}, {8, date, 64}, {9, price, 64}, {10, price, 64},
          {11, count, 64}}},
        {shell::Tool::NewBooks,
         {{0, count, 0}, {1, isbn, 0}, {2, isbn, 0}, {8, date, 0}, {9, price, 0}, {10, price, 0}, {11, count, 0}}},
        {shell::Tool::CoopNewBooks, {{1, count, 0}, {2, isbn, 0}, {6, date, 0}, {7, price, 0}}},
        {shell::Tool::RecommendedList,
         {{1, count, 81}, {2, typedIsbn, 148}, {10, count, 68}, {11, price, 97}, {12, date, 99}}},
        {shell::Tool::Harvest, {{0, count, 57}, {1, typedIsbn, 124}}},
    };
    const QTemporaryDir program;  // the bookstore search makes its request log there
    MainWindow main(program.path());
    main.resize(1372, 765);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    for (const auto& g : grids) {
        main.menuAction(g.tool)->trigger();
        QWidget* tool = main.toolWindow(g.tool);
        ASSERT_NE(tool, nullptr);
        const auto* grid = tool->findChild<QTableView*>(QStringLiteral("AdvColumnGrid1"));
        ASSERT_NE(grid, nullptr) << tool->windowTitle().toStdString();
        QList<QPair<int, QString>> values;
        for (const Column& c : g.columns) {
            values.append({c.column, c.value});
            EXPECT_GE(grid->columnWidth(c.column), c.designed) << tool->windowTitle().toStdString() << " " << c.column;
        }
        const QStringList cut = testsupport::cutValues(*grid, values);
        EXPECT_TRUE(cut.isEmpty()) << tool->windowTitle().toStdString() << ": "
                                   << cut.join(QStringLiteral("; ")).toStdString();
    }
}

#include "app_test.moc"
