// The recommended-book list window against the test database: start-up lists and the
// level rule, searches, the workbook import, the upload and the export.
#include "app/toolwindows.h"
#include "core/biblio/recommendedlist.h"
#include "core/db/database.h"
#include "core/workbook/workbook.h"
#include "gui/biblio/recommendedlistwindow.h"
#include "gui/search/bookgrid.h"
#include "gui/search/booktablemodel.h"
#include "gui/widgets/filehooks.h"
#include "gui/widgets/findbar.h"
#include "gui/widgets/memodropdown.h"
#include "messagecapture.h"
#include "namedchild.h"
#include "progresscanceller.h"
#include "tests/core/biblio/bookdb.h"
#include "tests/gui/biblio/openwindow.h"
#include "waituntil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSqlQuery>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>

using namespace biblio;
using testsupport::named;

namespace {

// Connection name shared by SetUp, which opens the test database under it, by services(), whose
// openDatabase looks it up, and by TearDown, which removes it; all three must use the same name.
const QString kConnection = QStringLiteral("recommendedlist");
// The council's two list names; SetUp puts three rows in kListA and one in kListB, and the upload
// test reuses kListA as its target so that a seeded ISBN becomes a duplicate there.
const QString kListA = QStringLiteral("청소년벗나래2015제12호");
const QString kListB = QStringLiteral("청소년벗나래2016제1호");

// The name of a workbook's first sheet, from its workbook part.
QString workbookPart(const QString& path)
{
    // Returns the whole text of xl/workbook.xml, and callers search it for the sheet name; if the
    // archive cannot be opened, the result is empty, so a contains() check fails instead of
    // crashing.
    int error = 0;
    zip_t* archive = zip_open(path.toLocal8Bit().constData(), ZIP_RDONLY, &error);
    if (!archive)
        return QString();
    QByteArray content;
    // If the entry is missing, content stays empty, but the archive is still closed below.
    if (zip_file_t* f = zip_fopen(archive, "xl/workbook.xml", 0)) {
        char buffer[4096];
        zip_int64_t n;
        // Reads in 4096-byte chunks until zip_fread returns 0 at the end or -1 on error; whatever
        // was read before an error is kept.
        while ((n = zip_fread(f, buffer, sizeof buffer)) > 0)
            content.append(buffer, int(n));
        zip_fclose(f);
    }
    zip_close(archive);
    return QString::fromUtf8(content);
}

// The window's controls by the names users' tools know them by.
struct Ui {
    // Each control is looked up by object name when Ui is built, so build it only after
    // showAndOpen, once the window has its controls and lists.
    explicit Ui(const QWidget& w)
        : listNames(named<QComboBox>(w, "ComboBox1")),
          categories(named<QComboBox>(w, "ComboBox2")),
          field(named<QComboBox>(w, "ComboBox3")),
          word(named<QLineEdit>(w, "Edit1")),
          dated(named<QCheckBox>(w, "CheckBox1")),
          dateFrom(named<QDateEdit>(w, "AdvDateTimePicker1")),
          dateTo(named<QDateEdit>(w, "AdvDateTimePicker2")),
          search(named<QPushButton>(w, "Button1")),
          import(named<QPushButton>(w, "Button2")),
          uploadPanelButton(named<QPushButton>(w, "Button3")),
          exportButton(named<QPushButton>(w, "Button4")),
          status(named<QLabel>(w, "Label7")),
          grid(named<QTableView>(w, "AdvColumnGrid1")),
          findField(named<QLineEdit>(w, "SearchFooter")),
          findNext(named<QPushButton>(w, "SearchNext")),
          findPrevious(named<QPushButton>(w, "SearchPrevious")),
          progressPanel(named<QLabel>(w, "Panel1")),
          uploadPanel(named<QFrame>(w, "Panel2")),
          listName(named<QLineEdit>(w, "Edit2")),
          cancelUpload(named<QPushButton>(w, "Button5")),
          upload(named<QPushButton>(w, "Button6"))
    {
    }

    // A user's tick in the box of grid row row (counted with the header row).
    void tick(int row) const
    {
        // The grid counts the header as row 0 while the model does not, so grid row 1 is model row
        // 0; setting the check state through the view's model is what a click on the box does. The
        // ASSERT inside this void helper ends only tick, not the calling test.
        QAbstractItemModel* model = grid->model();
        ASSERT_TRUE(model->setData(model->index(row - 1, recCheck), Qt::Checked, Qt::CheckStateRole)) << row;
    }
    // A click on the check box in the header of the box column.
    void clickHeaderBox() const
    {
        // Clicks 10 pixels inside the left edge of the box column's header section, at half the
        // header's height; sectionViewportPosition gives that section's x in viewport coordinates,
        // and the window must be on screen for the click to land.
        QHeaderView* header = grid->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(recCheck) + 10, header->height() / 2));
    }

    QComboBox* listNames;
    QComboBox* categories;
    QComboBox* field;
    QLineEdit* word;
    QCheckBox* dated;
    QDateEdit* dateFrom;
    QDateEdit* dateTo;
    QPushButton* search;
    QPushButton* import;
    QPushButton* uploadPanelButton;
    QPushButton* exportButton;
    // Status text that the upload test expects to read as in progress during an upload and as
    // finished after it.
    QLabel* status;
    QTableView* grid;
    QLineEdit* findField;
    QPushButton* findNext;
    QPushButton* findPrevious;
    QLabel* progressPanel;
    QFrame* uploadPanel;
    QLineEdit* listName;
    QPushButton* cancelUpload;
    QPushButton* upload;
};

// Each test gets a fresh database seeded with five rows: three in list A and one in list B under
// the recommending council, and one under another organisation. The file-dialog hooks are
// redirected to savePath, openPath and opened.
class RecommendedList : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // The error text is filled only on failure; the assert stops the test before any insert
        // into a closed database.
        db = testsupport::openBookDatabase(QStringLiteral("recommended_list"), kConnection, &error);
        ASSERT_TRUE(db.isOpen()) << error.toStdString();
        QSqlQuery q(db);
        // A single multi-row insert. The doubled quote in the publisher is one quote in SQL; one
        // row has a NULL price and a NULL intro, one has a 1000000 price to show digit grouping,
        // and the other organisation's row has a category the window must never offer.
        ASSERT_TRUE(q.prepare(
            "insert into org_chucheonbook (organization, listname, isbn, title, subtitle, related_book, pub, category,"
            " kdc, author, author2, page, price, pubdate, chucheon_org, keyword, bookintro, deskperson) values"
            " (:o, :l, '9788936433673', '채식주의자', '', '국어', '창비', '문학', '813', '한강', '', '247', 12000,"
            "  '20150319', '기관1', '소설,채식', '한강의 연작소설', '010-1'),"
            " (:o, :l, '9788901234567', '별 헤는 밤', '윤동주 시 모음', '문학', 'O''Reilly 한국', '시', '811', '윤동주',"
            "  '김 그림', '120', NULL, '20150301', '기관2', '시_모음', NULL, ''),"
            " (:o, :l, '0321125215', 'Refactoring 100%', NULL, '', '한빛', '문학', '005', 'Fowler', '', '438',"
            "  1000000, '20161231', '', '100%', 'x', ''),"
            " (:o, :l2, '9788936433673', '채식주의자', '', '', '창비', '과학', '', '한강', '', '', 9000, '20160101', '',"
            "  '', '', ''),"
            " ('다른기관', 'X', '9788936433673', '채식주의자', '', '', '창비', '비밀', '', '', '', '', 1, '20150319', '',"
            "  '', '', '')"));
        // Binding :o to recommendingCouncil() makes these rows belong to the organisation the
        // window lists; the fifth row names another organisation literally.
        q.bindValue(":o", recommendingCouncil());
        q.bindValue(":l", kListA);
        q.bindValue(":l2", kListB);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        // The hooks capture this and read savePath and openPath only when called, so a test sets
        // these fields just before clicking import or export.
        holdings::FileHooks::askSavePath = [this](QWidget*, const QString&, const QString&, const QString&) {
            return savePath;
        };
        holdings::FileHooks::openDocument = [this](const QString& path) { opened << path; };
        holdings::FileHooks::askOpenPath = [this](QWidget*, const QString&, const QString&) { return openPath; };
    }

    void TearDown() override
    {
        // The hooks are reset first because they hold this, which dies after TearDown. The handle
        // is dropped before removeDatabase because Qt warns when a QSqlDatabase still uses the
        // connection being removed.
        holdings::FileHooks::reset();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(kConnection);
    }

    // The default level "9" is the one the level test expects to show the import and upload-panel
    // buttons. openDatabase looks up the open test connection on every call, while closeDatabase
    // only counts calls, so tests can check how often the window released the database without
    // losing the connection.
    BiblioServices services(const QString& level = QStringLiteral("9"))
    {
        BiblioServices s;
        s.openDatabase = [] { return QSqlDatabase::database(kConnection); };
        s.closeDatabase = [this] { ++closes; };
        s.userLevel = level;
        s.officeCode = QStringLiteral("A01");
        return s;
    }

    // findText gives -1 for an absent item, which clears the box; the ASSERT then reports the
    // missing text, and it ends only choose.
    static void choose(QComboBox* box, const QString& item)
    {
        box->setCurrentIndex(box->findText(item));
        ASSERT_GE(box->currentIndex(), 0) << item.toStdString();
    }

    // Runs a search; the ISBNs of the rows it shows, sorted (the server's order is
    // its own). The grid ends with one empty row.
    static QStringList search(RecommendedListWindow& w)
    {
        // An EXPECT rather than an ASSERT here, so that after a timeout the grid is still read and
        // reported. Grid row 0 is the header and the last row is always empty; with three results
        // gridRowCount is 5, so r runs from 1 to 3.
        Ui(w).search->click();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !w.busy(); }));
        const holdings::BookTableModel& books = w.books();
        QStringList isbns;
        for (int r = 1; r < books.gridRowCount() - 1; ++r)
            isbns << books.cellText(r, recIsbn);
        // last is at least 1 only when the grid holds a header and an empty row; with no results
        // gridRowCount is 2 and last is 1.
        const int last = books.gridRowCount() - 1;
        EXPECT_GE(last, 1);
        for (int c = 0; c < kRecommendedColumns; ++c)
            EXPECT_EQ(books.cellText(last, c), "") << "the last row is empty";
        // Duplicates survive the sort, so an ISBN stored in both lists shows twice.
        isbns.sort();
        return isbns;
    }

    // Imports a workbook through the import button, as a level-9 user does.
    void import(RecommendedListWindow& w, const QString& path)
    {
        // openPath must be set before the click because the askOpenPath hook returns it at that
        // moment.
        openPath = path;
        Ui(w).import->click();
    }

    // The where text is appended to the query as it stands, and count("1") counts every row; -1
    // means the query gave no row.
    int count(const QString& where)
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("select count(*) from ORG_CHUCHEONBOOK where " + where)) << q.lastError().text().toStdString();
        return q.next() ? q.value(0).toInt() : -1;
    }

    // Collects every message the window raises, with its parent; setAnswer decides the reply to
    // yes/no questions.
    testsupport::MessageCapture messages;
    QTemporaryDir dir;
    QString savePath;
    QString openPath;
    QStringList opened;
    QSqlDatabase db;
    // Raised by services()' closeDatabase; the upload test expects one increment per upload
    // attempt, including a refused one.
    int closes = 0;
};

} // namespace

TEST_F(RecommendedList, OpensWithTheCouncilsListsAndTheLevelRule)
{
    RecommendedListWindow w(services());
    // The lists are read only after the first show, so the window must be shown and its posted
    // read delivered before the combo boxes are inspected.
    testsupport::showAndOpen(w);
    const Ui ui(w);
    EXPECT_EQ(w.windowTitle(), "청소년출판협의회 추천도서목록");
    QStringList lists, categories;
    // Sorted before comparing, because the order in which the database returns lists and
    // categories is its own.
    for (int i = 0; i < ui.listNames->count(); ++i)
        lists << ui.listNames->itemText(i);
    for (int i = 0; i < ui.categories->count(); ++i)
        categories << ui.categories->itemText(i);
    lists.sort();
    categories.sort();
    EXPECT_EQ(lists, QStringList({kListA, kListB}));
    // Only the council's categories are offered: the other organisation's row adds none.
    EXPECT_EQ(categories, QStringList({"과학", "문학", "시"})) << "another organisation's category is not offered";
    EXPECT_EQ(ui.listNames->currentIndex(), -1);
    EXPECT_EQ(ui.categories->currentIndex(), -1);
    EXPECT_EQ(ui.field->currentText(), "주제어");
    EXPECT_FALSE(ui.dated->isChecked());
    EXPECT_FALSE(ui.dateFrom->isEnabled());
    EXPECT_EQ(ui.dateTo->date(), QDate(2015, 3, 19));
    EXPECT_FALSE(ui.progressPanel->isVisibleTo(&w));
    EXPECT_FALSE(ui.uploadPanel->isVisibleTo(&w));
    // Before any search the grid holds only its header row, with no empty row yet.
    EXPECT_EQ(w.books().gridRowCount(), 1);
    // Ticking the date box enables both pickers; until then the dates take no part in a search.
    ui.dated->click();
    EXPECT_TRUE(ui.dateFrom->isEnabled());
    EXPECT_TRUE(ui.dateTo->isEnabled());

    // maintainer means the import and upload-panel buttons are visible; reported means some
    // message was raised. The cases expect "09" to count as 9, "8" and "10" not to, and text that
    // is not a number, or is empty, to be reported while the lists still load.
    struct LevelCase {
        const char* level;
        bool maintainer;
        bool reported;
    };
    for (const LevelCase& c : {LevelCase{"9", true, false}, LevelCase{"09", true, false}, LevelCase{"8", false, false},
                               LevelCase{"10", false, false}, LevelCase{"abc", false, true}, LevelCase{"", false, true}}) {
        // Cleared for each case because reported checks for any message at all.
        messages.clear();
        RecommendedListWindow l(services(QString::fromLatin1(c.level)));
        testsupport::showAndOpen(l);
        const Ui lu(l);
        EXPECT_EQ(lu.import->isVisibleTo(&l), c.maintainer) << c.level;
        EXPECT_EQ(lu.uploadPanelButton->isVisibleTo(&l), c.maintainer) << c.level;
        EXPECT_TRUE(lu.exportButton->isVisibleTo(&l)) << c.level;
        EXPECT_EQ(!messages.texts().isEmpty(), c.reported) << c.level;
        EXPECT_EQ(lu.listNames->count(), 2) << "the lists load whatever the level";
    }

    // Without a database the window still opens, empty and without the level-9 buttons.
    messages.clear();
    // openDatabase throws here; the test expects the exception's text as the only message and the
    // window open but empty, without the maintainer buttons.
    BiblioServices broken = services();
    broken.openDatabase = []() -> QSqlDatabase { throw std::runtime_error("Can't connect to server"); };
    RecommendedListWindow offline(std::move(broken));
    testsupport::showAndOpen(offline);
    EXPECT_EQ(messages.texts(), QStringList({"Can't connect to server"}));
    EXPECT_EQ(Ui(offline).listNames->count(), 0);
    EXPECT_FALSE(Ui(offline).import->isVisibleTo(&offline));
}

TEST_F(RecommendedList, SearchFiltersAndRows)
{
    // Level "0" is not a maintainer level; searching and exporting are expected to work at any
    // level.
    RecommendedListWindow w(services("0"));
    testsupport::showAndOpen(w);
    const Ui ui(w);
    // With no filter, every council row comes back, the ISBN stored in both lists twice, and the
    // other organisation's row not at all.
    EXPECT_EQ(search(w), QStringList({"0321125215", "9788901234567", "9788936433673", "9788936433673"}))
        << "every list of the council, no other organisation";

    choose(ui.listNames, kListA);
    EXPECT_EQ(search(w), QStringList({"0321125215", "9788901234567", "9788936433673"}));
    EXPECT_TRUE(messages.texts().isEmpty()) << "a missing price stops nothing: " << messages.texts().join('|').toStdString();
    const holdings::BookTableModel& books = w.books();
    // Header, three book rows and the trailing empty row.
    ASSERT_EQ(books.gridRowCount(), 5);
    // The number column counts 1 to 3 with the grid row, and boxes start unticked. Prices are
    // grouped by thousands (12000 shows as "12,000"), and a NULL price or NULL intro shows as
    // empty text.
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(books.cellText(r, recNo), QString::number(r));
        EXPECT_EQ(books.index(r - 1, recCheck).data(Qt::CheckStateRole), QVariant(Qt::Unchecked)) << r;
        const QString isbn = books.cellText(r, recIsbn);
        if (isbn == "9788936433673") {
            EXPECT_EQ(books.cellText(r, recPrice), "12,000");
            EXPECT_EQ(books.cellText(r, recIntro), "한강의 연작소설");
            EXPECT_EQ(books.cellText(r, recSubject), "국어");
            EXPECT_EQ(books.cellText(r, recContact), "010-1");
            EXPECT_EQ(books.cellText(r, recPubDate), "20150319");
        } else if (isbn == "9788901234567") {
            EXPECT_EQ(books.cellText(r, recPrice), "");
            EXPECT_EQ(books.cellText(r, recIntro), "");
            EXPECT_EQ(books.cellText(r, recContributors), "김 그림");
        } else {
            EXPECT_EQ(books.cellText(r, recPrice), "1,000,000");
        }
    }
    // Model row 3 is grid row 4, the trailing empty row, which has no check state at all.
    EXPECT_FALSE(books.index(3, recCheck).data(Qt::CheckStateRole).isValid()) << "the empty row has no box";

    // The footer finds a text in the cells, forward and back, wrapping round, and
    // highlights the cells holding it over their row's colour.
    const QVariant rowColour = ui.grid->model()->index(0, recAuthor).data(Qt::BackgroundRole);
    // Lower case finds "Fowler", so the find ignores case; found.row() + 1 turns the model row
    // into the grid row that cellText expects.
    ui.findField->setText("fowler");
    ui.findNext->click();
    const QModelIndex found = ui.grid->currentIndex();
    EXPECT_EQ(books.cellText(found.row() + 1, found.column()), "Fowler");
    EXPECT_EQ(found.data(Qt::BackgroundRole), QVariant(QBrush(holdings::FindBar::kHighlight)));
    // With a single match, Return searches again and wraps back to the same cell.
    QTest::keyClick(ui.findField, Qt::Key_Return);
    EXPECT_EQ(ui.grid->currentIndex(), found);
    // The text sits in both the title and the keywords of one row; two backward steps land first
    // on the keywords cell and then on the title cell.
    ui.findField->setText("채식");
    ui.findPrevious->click();
    EXPECT_EQ(ui.grid->currentIndex().column(), recKeywords);
    ui.findPrevious->click();
    EXPECT_EQ(ui.grid->currentIndex().column(), recTitle);
    // The highlight follows the current find text, so the old match falls back to the row's
    // colour.
    EXPECT_EQ(found.data(Qt::BackgroundRole), rowColour) << "no longer a match";

    // The recommending bodies and the brief content edit in the drop-down memo.
    QStyleOptionViewItem option;
    // Only the recommending-bodies and intro columns get the drop-down memo editor; the unique_ptr
    // deletes each editor that is made for the check.
    for (int c = 0; c < kRecommendedColumns; ++c) {
        std::unique_ptr<QWidget> editor(
            ui.grid->itemDelegate()->createEditor(ui.grid->viewport(), option, books.index(0, c)));
        EXPECT_EQ(qobject_cast<holdings::MemoDropDown*>(editor.get()) != nullptr, c == recRecommenders || c == recIntro)
            << c;
    }

    // field is the index chosen in the field box, with -1 meaning none; going by the cases, 0 is
    // keywords, 1 title and subtitle, 2 author and contributors, 3 publisher, and 4 the ISBN.
    struct SearchCase {
        const char* name;
        int field;
        const char* word;
        QStringList found;
    };
    // List A is still chosen, so every case searches its three rows only. The cases expect % and _
    // to act as wildcards, a quote to break nothing, an ISBN to match only exactly after trimming,
    // and a blank word or no field to filter nothing.
    const std::vector<SearchCase> cases = {
        {"title word only in the subtitle", 1, "윤동주 시", {"9788901234567"}},
        {"author or contributors", 2, "김 그림", {"9788901234567"}},
        {"a quote is a plain character", 3, "O'Reilly", {"9788901234567"}},
        {"percent sign as pattern", 0, "100%", {"0321125215"}},
        {"underscore matches any character", 0, "소설_채식", {"9788936433673"}},
        {"ISBN exactly", 4, " 9788936433673 ", {"9788936433673"}},
        {"ISBN with hyphens is another text", 4, "978-89-364-3367-3", {}},
        {"ten-digit form is another text", 4, "8936433679", {}},
        {"blank word filters nothing", 1, "   ", {"0321125215", "9788901234567", "9788936433673"}},
        {"no field chosen", -1, "없는말", {"0321125215", "9788901234567", "9788936433673"}},
    };
    for (const SearchCase& c : cases) {
        ui.field->setCurrentIndex(c.field);
        ui.word->setText(QString::fromUtf8(c.word));
        EXPECT_EQ(search(w), c.found) << c.name;
    }
    // Both are reset so that the searches below filter only by category and date.
    ui.word->clear();
    ui.field->setCurrentIndex(0);

    // Category and publication date, both ends included.
    choose(ui.categories, "문학");
    EXPECT_EQ(search(w), QStringList({"0321125215", "9788936433673"}));
    // Category and list are cleared, and the pickers are set while unticked, so all four council
    // rows still come back.
    ui.categories->setCurrentIndex(-1);
    ui.listNames->setCurrentIndex(-1);
    ui.dateFrom->setDate(QDate(2015, 3, 1));
    ui.dateTo->setDate(QDate(2015, 3, 19));
    EXPECT_EQ(search(w), QStringList({"0321125215", "9788901234567", "9788936433673", "9788936433673"}))
        << "the pickers count only when ticked";
    // Ticked, the range 2015-03-01 to 2015-03-19 keeps the rows dated exactly 20150301 and
    // 20150319, so both ends count; the 2016 rows drop out.
    ui.dated->click();
    EXPECT_EQ(search(w), QStringList({"9788901234567", "9788936433673"}));
    // A start after the end matches nothing, and the grid keeps its header and empty row.
    ui.dateFrom->setDate(QDate(2015, 3, 20));
    EXPECT_EQ(search(w), QStringList());
    EXPECT_EQ(w.books().gridRowCount(), 2) << "the header row and the empty row";
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(RecommendedList, LongListFillsWhileTheWindowAnswers)
{
    QStringList values;
    // ISBNs are 979110 plus i in seven zero-padded digits, so i = 5 gives 9791100000005, and the
    // title is 책 followed by i; only organisation, list, ISBN, title and price are filled.
    for (int i = 0; i < 450; ++i)
        values << QStringLiteral("('청소년출판협의회', '대량', '979110%1', '책 %2', 5000)").arg(i, 7, 10, QLatin1Char('0')).arg(i);
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("insert into ORG_CHUCHEONBOOK (organization, listname, isbn, title, price) values "
                       + values.join(',')))
        << q.lastError().text().toStdString();

    // The test expects closing the window to delete it, so it is made on the heap and watched
    // through a QPointer instead of being deleted here.
    auto* w = new RecommendedListWindow(services());
    QPointer<RecommendedListWindow> alive(w);
    testsupport::showAndOpen(*w);
    const Ui ui(*w);
    choose(ui.listNames, "대량");
    // Right after the click the fill is still running: searching() is true and search and upload
    // are disabled, so rows are added across event-loop turns.
    ui.search->click();
    EXPECT_TRUE(w->searching());
    EXPECT_FALSE(ui.search->isEnabled());
    EXPECT_FALSE(ui.upload->isEnabled());
    // QAbstractButton::click does nothing on a disabled button, so this second click cannot start
    // another fill.
    ui.search->click();  // refused while the grid fills
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy(); }));
    EXPECT_TRUE(ui.search->isEnabled());
    const holdings::BookTableModel& books = w->books();
    // 450 book rows plus the header and the empty row; the number column of grid row 450 reads
    // "450".
    ASSERT_EQ(books.gridRowCount(), 452);
    EXPECT_EQ(books.cellText(450, recNo), "450");

    // The header box ticks and clears every row's box.
    w->show();
    // The loop also visits the trailing empty row, which has no box, so a full tick counts exactly
    // 450.
    ui.clickHeaderBox();
    int ticked = 0;
    for (int r = 1; r < books.gridRowCount(); ++r)
        ticked += books.rowChecked(r) ? 1 : 0;
    EXPECT_EQ(ticked, 450);
    ui.clickHeaderBox();
    EXPECT_FALSE(books.rowChecked(1));

    // Closing during a fill stops it.
    ui.search->click();
    ASSERT_TRUE(w->searching());
    w->close();
    // The wait ends only once the window has been deleted; no message may follow the interrupted
    // fill.
    ASSERT_TRUE(testsupport::waitUntil([&] { return alive.isNull(); }));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(RecommendedList, ImportedRowsAreUploadedUnderTheConfirmedName)
{
    // The used range begins at row 3: rows 2 to the last used row are read all the same.
    const auto text = [](const char* s) { return platform::CellOut::text(QString::fromUtf8(s)); };
    // Sixteen cells, columns A to P: the ISBN first, the page " 300 " at index 8, the price at
    // index 9, the intro at index 13 and the contact at index 14; column P is ignored.
    const auto book = [&](const char* isbn, const platform::CellOut& price, const char* intro = "") {
        QVector<platform::CellOut> row{text(isbn), text("제목"), text("과학"), text(" 출판 "), text("과학"),
                                       text("400"), text("저자"), text(""), text(" 300 "), price,
                                       text("20240101"), text("기관"), text("주제"), text(intro), text("담당"),
                                       text("P열은 읽지 않음")};
        return row;
    };
    platform::SheetOut sheet;
    // Sheet rows 1 and 2 are empty, so the books fill rows 3 to 8; the import reads rows 2 to 8,
    // seven rows, the first of them an empty book.
    sheet.rows << QVector<platform::CellOut>{} << QVector<platform::CellOut>{};
    sheet.rows << book("9788936433673", text("9,000"));                                  // already in list A
    sheet.rows << book("9791100000011", platform::CellOut::number("15000.5"));            // a number: rounded
    sheet.rows << book(" 9791100000028 ", text("₩12,000.50"), "  첫 줄\n둘째 줄  ");      // text: cut at the "."
    sheet.rows << book("9791100000035", text(""));                                        // no price: fails alone
    sheet.rows << book("   ", text("1000"));                                              // no ISBN: skipped
    sheet.rows << book("9791100000042", text("1000"));                                    // left unticked
    const QString workbook = dir.filePath("목록.xlsx");
    platform::writeXlsx(workbook, {sheet});

    RecommendedListWindow w(services());
    testsupport::showAndOpen(w);
    const Ui ui(w);
    import(w, workbook);
    // Seven rows read: the empty row 2 and all six books, including the one with a blank ISBN,
    // which is dropped only at upload.
    EXPECT_EQ(messages.last(), " 7건을 읽어들임");
    const holdings::BookTableModel& books = w.books();
    // After an import the grid is the header plus the seven read rows, with no trailing empty row.
    ASSERT_EQ(books.gridRowCount(), 8);
    EXPECT_EQ(books.cellText(1, recNo), "1");
    EXPECT_EQ(books.cellText(1, recIsbn), "") << "sheet row 2 is an empty book row";
    EXPECT_EQ(books.cellText(2, recIsbn), "9788936433673");
    // The grid keeps the publisher's blanks, while the upload stores it trimmed, as checked
    // further down.
    EXPECT_EQ(books.cellText(2, recPublisher), " 출판 ");
    // A text price "9,000" shows as 9000 without grouping, the number 15000.5 is rounded to 15001,
    // and "₩12,000.50" becomes 12000.
    EXPECT_EQ(books.cellText(2, recPrice), "9000");
    EXPECT_EQ(books.cellText(3, recPrice), "15001");
    EXPECT_EQ(books.cellText(4, recPrice), "12000");
    EXPECT_EQ(books.cellText(7, recContact), "담당");
    EXPECT_EQ(books.cellText(7, recNo), "7");
    for (int r = 1; r < 8; ++r)
        EXPECT_EQ(books.index(r - 1, recCheck).data(Qt::CheckStateRole), QVariant(Qt::Unchecked)) << r;

    // A file that is no workbook leaves the grid as it is.
    messages.clear();
    // Not a zip archive, so the import fails with a cancellation message and the eight grid rows
    // stay as they were.
    QFile junk(dir.filePath("junk.xlsx"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a workbook");
    junk.close();
    import(w, junk.fileName());
    EXPECT_TRUE(messages.last().startsWith("작업이 취소되었습니다. Data확인요망-파일이 손상되었거나"))
        << messages.last().toStdString();
    EXPECT_EQ(books.gridRowCount(), 8);

    // The sheet is read while the window answers; a cancel in the progress dialog
    // leaves the grid as it is and is no failure.
    platform::SheetOut longSheet;
    // One header cell and 30000 copies of a book; ProgressCanceller presses cancel in the progress
    // dialog while the sheet is still being read.
    longSheet.rows << QVector<platform::CellOut>{text("ISBN")};
    for (int r = 1; r <= 30000; ++r)
        longSheet.rows << book("9791100000011", text("1000"));
    const QString longWorkbook = dir.filePath("긴목록.xlsx");
    platform::writeXlsx(longWorkbook, {longSheet});
    testsupport::ProgressCanceller user(&w);
    user.start();
    messages.clear();
    import(w, longWorkbook);
    user.stop();
    // A tick count above zero shows that the event loop ran during the read; the cancel gives no
    // message and keeps the grid from the first import.
    EXPECT_GT(user.ticks(), 0);
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(books.gridRowCount(), 8);
    EXPECT_EQ(books.cellText(2, recIsbn), "9788936433673");

    // Grid rows 1 to 6 are the empty row, the duplicate ISBN, the two priced new books, the one
    // without a price and the one with a blank ISBN; row 7 stays unticked.
    for (int r = 1; r <= 6; ++r)
        ui.tick(r);

    // No name, then a refused confirmation: nothing is written.
    ui.uploadPanelButton->click();
    EXPECT_TRUE(ui.uploadPanel->isVisibleTo(&w));
    messages.clear();
    // A name of blanks counts as no name, and only the prompt with its example is shown.
    ui.listName->setText("   ");
    ui.upload->click();
    EXPECT_EQ(messages.texts(), QStringList({"등록할 목록의 이름을 입력해주세요.\n예)청소년벗나래2015제12호"}));
    // The surrounding blanks are trimmed, so the rows go under list A.
    ui.listName->setText("  " + kListA + " ");
    messages.clear();
    // A refused confirmation gives the cancel notice and still releases the database once, and the
    // seeded five rows stay unchanged.
    messages.setAnswer(false);
    ui.upload->click();
    EXPECT_EQ(messages.texts(), QStringList({"저장?", "사용자 취소를 했습니다."}));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(count("1"), 5);

    // The upload: the name is read once, whatever happens to the field meanwhile.
    messages.clear();
    messages.setAnswer(true);
    // The upload runs across event-loop turns: while it does, the grid is read-only and both panel
    // buttons are disabled, so the cancel click below does nothing and the name change is not
    // picked up.
    ui.upload->click();
    ASSERT_TRUE(w.uploading());
    EXPECT_FALSE(ui.upload->isEnabled());
    EXPECT_FALSE(ui.cancelUpload->isEnabled());
    EXPECT_FALSE(books.flags(books.index(0, recTitle)).testFlag(Qt::ItemIsEditable));
    EXPECT_EQ(ui.status->text(), "업데이트 진행중");
    ui.listName->setText("다른목록");
    ui.cancelUpload->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w.busy(); }));
    // The question and a single failure report, for the row without a price; the duplicate ISBN,
    // the empty row and the blank ISBN add no message.
    ASSERT_EQ(messages.texts().size(), 2) << messages.texts().join('|').toStdString();
    EXPECT_EQ(messages.texts()[0], "저장?");
    EXPECT_TRUE(messages.texts()[1].startsWith("처리실패.\n\n")) << messages.texts()[1].toStdString();
    EXPECT_EQ(ui.status->text(), "업데이트 완료");
    EXPECT_FALSE(ui.progressPanel->isVisibleTo(&w));
    EXPECT_TRUE(ui.uploadPanel->isVisibleTo(&w)) << "the cancel button was off during the upload";
    // A second release of the database, and every row back to white.
    EXPECT_EQ(closes, 2);
    for (int r = 1; r < books.gridRowCount(); ++r)
        EXPECT_EQ(books.rowColor(r), QColor(Qt::white)) << r;
    EXPECT_TRUE(books.flags(books.index(0, recTitle)).testFlag(Qt::ItemIsEditable));

    // Seven rows in all: the seeded five plus the two priced new books, with the duplicate left at
    // one copy in list A.
    EXPECT_EQ(count("listname = '다른목록'"), 0);
    EXPECT_EQ(count("isbn = '9788936433673' and listname = '" + kListA + "'"), 1) << "an existing ISBN is refused";
    EXPECT_EQ(count("isbn in ('9791100000035', '9791100000042', '')"), 0);
    EXPECT_EQ(count("1"), 7);
    QSqlQuery q(db);
    // Ordered by ISBN, so 9791100000011 comes first; the stored values show the price rounded or
    // cut, the ISBN, page and publisher trimmed, the intro kept whole, and the office code,
    // organisation, list name and registration time filled in.
    ASSERT_TRUE(q.exec("select isbn, price, page, bookintro, pub, officecode, organization, listname, regdate"
                       " from ORG_CHUCHEONBOOK where isbn like '979110000%' order by isbn"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "9791100000011");
    EXPECT_EQ(q.value(1).toInt(), 15001);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "9791100000028") << "trimmed";
    EXPECT_EQ(q.value(1).toInt(), 12000);
    EXPECT_EQ(q.value(2).toString(), "300");
    EXPECT_EQ(q.value(3).toString(), "  첫 줄\n둘째 줄  ") << "the brief content keeps its blanks";
    EXPECT_EQ(q.value(4).toString(), "출판");
    EXPECT_EQ(q.value(5).toString(), "A01");
    EXPECT_EQ(q.value(6).toString(), recommendingCouncil());
    EXPECT_EQ(q.value(7).toString(), kListA);
    EXPECT_TRUE(q.value(8).toDateTime().isValid());
    EXPECT_FALSE(q.next());

    // Again under the same name: stored once.
    ui.listName->setText(kListA);
    // Both new books are now in list A, so nothing more is written; the row without a price fails
    // again, and the total stays at seven.
    messages.clear();
    ui.upload->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w.busy(); }));
    EXPECT_EQ(messages.texts().size(), 2) << "the question and the row without a price";
    EXPECT_EQ(count("1"), 7);

    // The cancel button closes the panel and empties the name.
    ui.cancelUpload->click();
    EXPECT_FALSE(ui.uploadPanel->isVisibleTo(&w));
    EXPECT_EQ(ui.listName->text(), "");
}

TEST_F(RecommendedList, ExportWritesTheGridAsResultSheet)
{
    RecommendedListWindow w(services("0"));
    testsupport::showAndOpen(w);
    const Ui ui(w);
    choose(ui.listNames, kListA);
    ASSERT_EQ(search(w).size(), 3);
    const holdings::BookTableModel& books = w.books();
    QAbstractItemModel* grid = ui.grid->model();
    // Edited through the view's model row 0, which is grid row 1, to show that the export writes
    // the grid as edited rather than as loaded.
    ASSERT_TRUE(grid->setData(grid->index(0, recTitle), "고친 제목", Qt::EditRole));
    EXPECT_EQ(books.cellText(1, recTitle), "고친 제목");
    // Given without an extension; the workbook is written to this path plus ".xlsx", which the
    // openDocument hook records.
    savePath = dir.filePath("추천목록");
    ui.exportButton->click();
    EXPECT_EQ(messages.last(), "엑셀다운로드 완료");
    const QString written = savePath + ".xlsx";
    EXPECT_EQ(opened, QStringList({written}));
    EXPECT_TRUE(workbookPart(written).contains("name=\"ResultSheet\""));
    const platform::SheetData sheet = platform::readFirstSheet(written);
    // Header plus three books; the trailing empty row adds no row to what is read back. Grid
    // column 0 is not exported, so sheet column c holds grid column c.
    ASSERT_EQ(sheet.rowCount(), 4) << "the empty last row is written but holds nothing";
    ASSERT_EQ(sheet.columnCount(), 16);
    EXPECT_EQ(sheet.rows[0], recommendedHeaders().mid(recNo));
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 16; ++c)
            EXPECT_EQ(sheet.cell(r + 1, c), books.cellText(r, c)) << r << "," << c;

    // Exporting again asks nothing and writes into the same workbook: the new grid
    // above the first export, which moves down whole.
    ASSERT_TRUE(grid->setData(grid->index(0, recTitle), "다시 고친 제목", Qt::EditRole));
    messages.clear();
    ui.exportButton->click();
    EXPECT_EQ(messages.texts(), QStringList{"엑셀다운로드 완료"});
    EXPECT_EQ(opened, QStringList({written, written}));
    const platform::SheetData twice = platform::readFirstSheet(written);
    // Header, three books and the now-counted empty row, five in all, above the four rows of the
    // first export; the old header moves to row index 5 and its first book to sheet row 7.
    ASSERT_EQ(twice.rowCount(), 9) << "five rows written (the last one empty) above the first four";
    EXPECT_EQ(twice.rows[0], recommendedHeaders().mid(recNo));
    EXPECT_EQ(twice.cell(2, recTitle), "다시 고친 제목");
    EXPECT_EQ(twice.rows[5], recommendedHeaders().mid(recNo));
    EXPECT_EQ(twice.cell(7, recTitle), "고친 제목");

    // A file that cannot be written into safely (an old .xls, here) is refused with its
    // reason and left as it was.
    const QString old = dir.filePath("예전.xlsx");
    // These exact bytes are kept so that the final comparison can show the refused export left the
    // file unchanged.
    const QByteArray xlsBytes = QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0');
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xlsBytes);
    }
    savePath = old;
    messages.clear();
    ui.exportButton->click();
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.last().contains("파일은 바뀌지 않았습니다.")) << messages.last().toStdString();
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), xlsBytes);
    // A refused export opens nothing, so opened keeps its two entries.
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(RecommendedList, MenuFactoryMakesTheWindow)
{
    // An empty services argument leaves the window without the test database, which is the case
    // this test checks.
    const shell::ToolFactory make = shell::toolFactory(shell::Tool::RecommendedList, {});
    ASSERT_TRUE(make);
    std::unique_ptr<QWidget> window(make());
    // The factory gives the window the object name the test expects.
    EXPECT_EQ(window->objectName(), "frmchucheonOrg");
    // Without the program's database the window says it cannot be reached, over it.
    testsupport::showAndOpen(*window);
    // The only message is the unreachable notice, parented to the window and raised while the
    // window is shown.
    EXPECT_EQ(messages.texts(), QStringList({db::unreachableMessage(QString())}));
    EXPECT_EQ(messages.parents(), QList<QPointer<QWidget>>({window.get()}));
    EXPECT_EQ(messages.parentsShown(), QList<bool>({true}));
}
