// The recommended-list search read a batch at a time and the upload of grid rows,
// against a throw-away MariaDB.
#include "bookdb.h"
#include "core/biblio/bookrecordstore.h"
#include "core/biblio/recommendedlist.h"

#include <QSqlQuery>
#include <gtest/gtest.h>

using namespace biblio;

namespace {

// The connection is registered under this name. TearDown removes it by name only after every
// QSqlDatabase handle to it is gone, as Qt requires of removeDatabase.
const QString kConnection = QStringLiteral("recommendedstore");

class RecommendedStore : public ::testing::Test {
protected:
    // Each test gets a fresh database. A failed open is reported with the helper's error text, and
    // the ASSERT stops the test before its body runs.
    void SetUp() override
    {
        QString error;
        db = testsupport::openBookDatabase(QStringLiteral("recommended_store"), kConnection, &error);
        ASSERT_TRUE(db.isOpen()) << error.toStdString();
    }
    void TearDown() override
    {
        // The order matters: close, then drop the member's handle, then remove the connection, so
        // that no copy still holds it when it is removed.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(kConnection);
    }

    // Only organization and isbn vary; list name, title and price are fixed. The ASSERT inside
    // this void helper returns from the helper only, not from the test.
    void addListed(const QString& organization, const QString& isbn)
    {
        QSqlQuery q(db);
        q.prepare("insert into ORG_CHUCHEONBOOK (organization, listname, isbn, title, price) values (?, 'L', ?, 't', 1000)");
        q.addBindValue(organization);
        q.addBindValue(isbn);
        ASSERT_TRUE(q.exec());
    }

    // Returns -1 when no row could be read. The condition text is pasted into the statement as
    // written.
    int count(const QString& where)
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("select count(*) from ORG_CHUCHEONBOOK where " + where));
        return q.next() ? q.value(0).toInt() : -1;
    }

    // A grid row of kRecommendedColumns empty cells. The title is padded so the stored record
    // shows that it is trimmed on upload.
    static QStringList gridRow(const QString& isbn, const QString& price)
    {
        QStringList cells(kRecommendedColumns);
        cells[recIsbn] = isbn;
        cells[recTitle] = QStringLiteral(" 채식주의자 ");
        cells[recPrice] = price;
        return cells;
    }

    QSqlDatabase db;
};

} // namespace

TEST_F(RecommendedStore, SearchIsReadABatchAtATime)
{
    // These five rows belong to the council. The one added after them belongs to another
    // organisation and must never be read.
    for (int i = 1; i <= 5; ++i)
        addListed(recommendingCouncil(), QStringLiteral("978890000000%1").arg(i));
    addListed(QStringLiteral("다른기관"), QStringLiteral("9788900000099"));

    const struct {
        int max;
        QList<int> batches;  // rows per call until done
    } cases[] = {{2, {2, 2, 1}}, {5, {5, 0}}, {10, {5}}};
    for (const auto& c : cases) {
        RecommendedSearch search(db, {});
        QStringList isbns;
        QList<int> batches;
        while (!search.done()) {
            const QVector<QStringList> rows = search.nextRows(c.max);
            batches << int(rows.size());
            for (const QStringList& row : rows)
                isbns << row[recIsbn];
            // Stops a search that never reports done after ten calls, instead of looping forever.
            ASSERT_LE(batches.size(), 10) << "the search ends";
        }
        EXPECT_EQ(batches, c.batches) << c.max;
        isbns.sort();
        EXPECT_EQ(isbns.size(), 5) << "the council's rows only";
        EXPECT_EQ(isbns.first(), "9788900000001");
        EXPECT_TRUE(search.failure().isEmpty()) << search.failure().toStdString();
        // Once done, further calls return no rows.
        EXPECT_TRUE(search.nextRows(c.max).isEmpty());
    }

    // A search the database refuses throws its reason.
    QSqlDatabase closed = db;
    // The copy shares the fixture's connection, so closing it closes db too. The constructor runs
    // the query and throws StoreError.
    closed.close();
    EXPECT_THROW(RecommendedSearch(closed, {}), StoreError);
}

TEST_F(RecommendedStore, UploadStoresTickedRowsOnceUnderTheListName)
{
    // The list name is stored trimmed, and the office code is stored in officecode.
    RecommendedUpload upload(db, QStringLiteral("  청소년벗나래2015제12호 "), QStringLiteral("A01"));
    EXPECT_EQ(upload.listName(), QStringLiteral("청소년벗나래2015제12호"));
    // The rows run in order on one upload. The unticked row comes first with the same ISBN and is
    // not stored, so "new" inserts it. "listed already" then finds it under this list. A price
    // with a unit makes uploadRow throw.
    const struct {
        const char* name;
        QStringList cells;
        bool ticked;
        std::optional<UploadOutcome> outcome;  // nullopt: refused with an error
    } rows[] = {
        {"not ticked", gridRow("9788936433673", "12,000"), false, UploadOutcome::NotTicked},
        {"no ISBN", gridRow("  ", "12,000"), true, UploadOutcome::NoIsbn},
        {"new", gridRow(" 9788936433673 ", "12,000"), true, UploadOutcome::Inserted},
        {"listed already", gridRow("9788936433673", "9,000"), true, UploadOutcome::AlreadyListed},
        {"price no number", gridRow("9788901234567", "12,000원"), true, std::nullopt},
    };
    for (const auto& r : rows) {
        if (r.outcome) {
            EXPECT_EQ(upload.uploadRow(r.cells, r.ticked), *r.outcome) << r.name;
        } else {
            EXPECT_THROW(upload.uploadRow(r.cells, r.ticked), StoreError) << r.name;
        }
    }
    // Only the "new" row reached the table.
    EXPECT_EQ(count("1 = 1"), 1);
    QSqlQuery stored(db);
    // The stored row holds the council as organisation, the trimmed ISBN and title, the price
    // 12000 read from "12,000", the office code and a registration time.
    ASSERT_TRUE(stored.exec("select organization, listname, isbn, title, price, officecode, regdate from ORG_CHUCHEONBOOK"));
    ASSERT_TRUE(stored.next());
    EXPECT_EQ(stored.value(0).toString(), recommendingCouncil());
    EXPECT_EQ(stored.value(1).toString(), QStringLiteral("청소년벗나래2015제12호"));
    EXPECT_EQ(stored.value(2).toString(), "9788936433673");
    EXPECT_EQ(stored.value(3).toString(), QStringLiteral("채식주의자"));
    EXPECT_EQ(stored.value(4).toInt(), 12000);
    EXPECT_EQ(stored.value(5).toString(), "A01");
    EXPECT_TRUE(stored.value(6).toDateTime().isValid());
}
