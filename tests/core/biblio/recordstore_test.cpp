// The book-record store and the book-table lookup against a throw-away MariaDB.
#include "bookdb.h"
#include "core/biblio/bookrecordstore.h"
#include "core/biblio/resultgrid.h"
#include "core/db/database.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <gtest/gtest.h>

using namespace biblio;

namespace {

// Each test opens a fresh database under the "recordstore" connection. TearDown releases it in the
// same order as the other store fixture.
class BookStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        db = testsupport::openBookDatabase(QStringLiteral("bookstore_test"), QStringLiteral("recordstore"), &error);
        ASSERT_TRUE(db.isOpen()) << error.toStdString();
    }
    void TearDown() override
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("recordstore"));
    }

    // The record is keyed by the isbn13 argument; the ISBN-10 cell is fixed. The introduction and
    // contents carry tags and entities, so the stored texts show the cleaning.
    static QStringList row(const QString& isbn13, const QString& title, const QString& category,
                           const QString& price = QStringLiteral("12000"))
    {
        QStringList r(kResultColumns);
        r[colIsbn] = QStringLiteral("8936433679");
        r[colIsbn13] = isbn13;
        r[colTitle] = title;
        r[colSubTitle] = QStringLiteral("연작소설");
        r[colAuthor] = QStringLiteral("한강");
        r[colPublisher] = QStringLiteral("창비");
        r[colPubDate] = QStringLiteral("20071030");
        r[colPriceStandard] = price;
        r[colPages] = QStringLiteral("247");
        r[colIntro] = QStringLiteral("<p>첫 &lt;연작&gt; 소설</p>");
        r[colToc] = QStringLiteral("<p>1부</p><br><p>2부</p>");
        r[colCategory] = category;
        return r;
    }

    // Returns an empty list when no record has that ISBN, so a size check catches a missing
    // record.
    QVariantList record(const QString& isbn, const QString& columns)
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select ") + columns + QStringLiteral(" from BookMng where isbn = ?"));
        q.addBindValue(isbn);
        EXPECT_TRUE(q.exec());
        QVariantList values;
        if (q.next())
            for (int i = 0; i < q.record().count(); ++i)
                values << q.value(i);
        return values;
    }

    // Returns -1 when the query yields no row.
    int scalar(const QString& sql)
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        return q.next() ? q.value(0).toInt() : -1;
    }

    // Who saved, from which office and when. The first save's stamp is the one a record keeps.
    const SaveStamp stamp{QStringLiteral("kim"), QStringLiteral("A01"), QDateTime(QDate(2026, 12, 12), QTime(9, 30, 5))};
    // The first level is dropped and the next three become category1 to category3 with spaces
    // removed, so "2000년대 한국소설" is stored as "2000년대한국소설".
    const QString path = QStringLiteral("국내도서>소설/시/희곡>한국소설>2000년대 한국소설");
    QSqlDatabase db;
};

} // namespace

TEST_F(BookStore, NewRecordIsStoredWithItsCategoryTriple)
{
    const BookRecordStore store(db);
    // The ISBN is stored trimmed and as text, so its leading zero stays. The title is stored
    // untrimmed.
    EXPECT_EQ(store.saveRow(row(" 0321125215 ", " 리팩터링 ", path), {}, stamp), SaveOutcome::Inserted);
    EXPECT_EQ(store.countIsbn("0321125215"), 1) << "the ISBN is stored trimmed, its leading zero kept";
    // A new record gets amount 1, an introduction without tags or escaped brackets, contents
    // without break tags, and empty author-introduction and status fields.
    const QVariantList r = record("0321125215",
                                  "category1, category2, category3, title, author, price, amount, page, bookintro,"
                                  " bookindex, bookauthorintro, id, officecode, regdate, status, pubdate");
    ASSERT_EQ(r.size(), 16);
    EXPECT_EQ(r[0].toString(), "소설/시/희곡");
    EXPECT_EQ(r[1].toString(), "한국소설");
    EXPECT_EQ(r[2].toString(), "2000년대한국소설");
    EXPECT_EQ(r[3].toString(), " 리팩터링 ") << "the title as the grid holds it";
    EXPECT_EQ(r[4].toString(), "한강");
    EXPECT_EQ(r[5].toInt(), 12000);
    EXPECT_EQ(r[6].toInt(), 1);
    EXPECT_EQ(r[7].toString(), "247");
    EXPECT_EQ(r[8].toString(), "첫 연작 소설");
    EXPECT_EQ(r[9].toString(), "1부2부");
    EXPECT_EQ(r[10].toString(), "");
    EXPECT_EQ(r[11].toString(), "kim");
    EXPECT_EQ(r[12].toString(), "A01");
    EXPECT_EQ(r[13].toDateTime(), stamp.savedAt);
    EXPECT_EQ(r[14].toString(), "");
    EXPECT_EQ(r[15].toString(), "20071030");
    // Besides the record, the category triple is written to BookMng_category.
    EXPECT_EQ(scalar("select count(*) from BookMng_category where category1 = '소설/시/희곡' and category2 = '한국소설'"
                     " and category3 = '2000년대한국소설'"),
              1);

    // Saved again: no second record, no second triple.
    EXPECT_EQ(store.saveRow(row("0321125215", "리팩터링", path), {}, stamp), SaveOutcome::Completed);
    // Saving the same ISBN again gives Completed and adds neither a record nor a triple.
    EXPECT_EQ(scalar("select count(*) from BookMng"), 1);
    EXPECT_EQ(scalar("select count(*) from BookMng_category"), 1);
}

TEST_F(BookStore, ExistingRecordIsCompleted)
{
    const BookRecordStore store(db);
    ASSERT_EQ(store.saveRow(row("9788936433673", "채식주의자", path), {}, stamp), SaveOutcome::Inserted);
    ASSERT_EQ(store.saveRow(row("9788936433680", "무제", ""), {}, stamp), SaveOutcome::Inserted);
    // Clearing category1 makes this record count as one without a category.
    ASSERT_TRUE(QSqlQuery(db).exec("update BookMng set category1 = NULL where isbn = '9788936433680'"));

    // A different user and office one day later, used to show that the first stamp is not
    // overwritten.
    const SaveStamp later{QStringLiteral("lee"), QStringLiteral("B02"), stamp.savedAt.addDays(1)};
    QStringList changed = row(" 9788936433673 ", "채식주의자", "국내도서>인문학>철학>동양철학");
    // Only spaces and a line break. When the contents are overwritten, this is stored as the empty
    // text.
    changed[colToc] = QStringLiteral("  \r\n ");
    // The tags go and the stray ">" is removed, leaving two spaces between the words.
    changed[colIntro] = QStringLiteral("<b>새</b> 소개 > 끝");
    changed[colPriceStandard] = QString();  // only a new record needs a price

    // Boxes unticked: a record with a category keeps it and its texts.
    EXPECT_EQ(store.saveRow(changed, {}, later), SaveOutcome::Completed);
    QVariantList r = record("9788936433673", "category1, category2, bookindex, bookintro, id, officecode, regdate");
    EXPECT_EQ(r[0].toString(), "소설/시/희곡");
    EXPECT_EQ(r[2].toString(), "1부2부");
    EXPECT_EQ(r[3].toString(), "첫 연작 소설");
    // Its triple is recorded all the same.
    EXPECT_EQ(scalar("select count(*) from BookMng_category where category1 = '인문학'"), 1);

    // Ticked boxes overwrite the texts, a blank contents cell with the empty text; the
    // padded ISBN still finds the record.
    EXPECT_EQ(store.saveRow(changed, {true, true}, later), SaveOutcome::Completed);
    r = record("9788936433673", "category1, category2, bookindex, bookintro, id, officecode, regdate");
    EXPECT_EQ(r[0].toString(), "소설/시/희곡");
    EXPECT_EQ(r[2].toString(), "");
    EXPECT_EQ(r[3].toString(), "새 소개  끝");
    EXPECT_EQ(r[4].toString(), "kim") << "who saved first stays";
    EXPECT_EQ(r[5].toString(), "A01");
    EXPECT_EQ(r[6].toDateTime(), stamp.savedAt);

    // Only the contents box: the introduction stays.
    changed[colToc] = QStringLiteral("<p>3부</p>");
    changed[colIntro] = QStringLiteral("다른 소개");
    // The outcome is not checked here; only the stored texts are.
    store.saveRow(changed, {true, false}, later);
    r = record("9788936433673", "bookindex, bookintro");
    EXPECT_EQ(r[0].toString(), "3부");
    EXPECT_EQ(r[1].toString(), "새 소개  끝");

    // A record without a category takes the row's levels.
    store.saveRow(row("9788936433680", "무제", "국내도서>인문학>철학"), {}, later);
    r = record("9788936433680", "category1, category2, category3");
    EXPECT_EQ(r[0].toString(), "인문학");
    EXPECT_EQ(r[1].toString(), "철학");
    EXPECT_EQ(r[2].toString(), "");
    // The count is 3. The empty path added no triple, repeated saves of the same path added none,
    // and the new three-level path with an empty third level added one.
    EXPECT_EQ(scalar("select count(*) from BookMng_category"), 3);
}

TEST_F(BookStore, FailingAndSkippedRowsStoreNothing)
{
    const BookRecordStore store(db);
    // For a new record the price must be plain digits. An empty text, a comma-grouped price or
    // letters each throw StoreError.
    for (const char* price : {"", "12,000", "abc"})
        EXPECT_THROW(store.saveRow(row("9791190000001", "가격 없음", path, price), {}, stamp), StoreError) << price;
    // A blank ISBN or a blank title skips the row without touching the database.
    EXPECT_EQ(store.saveRow(row("  ", "제목", path), {}, stamp), SaveOutcome::Skipped);
    EXPECT_EQ(store.saveRow(row("9791190000002", " \t", path), {}, stamp), SaveOutcome::Skipped);
    EXPECT_EQ(scalar("select count(*) from BookMng"), 0);
    EXPECT_EQ(scalar("select count(*) from BookMng_category"), 0);

    // A statement the server refuses reports the server's message after a Korean reason.
    ASSERT_TRUE(QSqlQuery(db).exec("drop table BookMng_category"));
    try {
        store.saveRow(row("9791190000003", "제목", path), {}, stamp);
        ADD_FAILURE() << "no error";
    } catch (const StoreError& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.startsWith("데이터베이스가 요청을 처리하지 못했습니다.\n\n(")) << e.what();
        EXPECT_TRUE(text.contains("BookMng_category", Qt::CaseInsensitive)) << e.what();
    }
    EXPECT_EQ(store.countIsbn("9791190000003"), 1) << "the insert before the failure stays";
}

// A connection that cannot be made or is lost reads as the database that cannot be
// reached; any other failure as a request the database did not carry out.
TEST(StoreFailures, KoreanReasonFirstTheDriversTextAfterIt)
{
    // Connection errors, and the native error 2006 even though it is a statement error, give the
    // connection text. Other failures give the request text. Either way the driver's text follows
    // in parentheses at the end.
    const struct {
        const char* name;
        QSqlError error;
        const char* firstLine;
    } cases[] = {
        {"no connection", QSqlError("Can't connect", "QMYSQL: Unable to connect", QSqlError::ConnectionError, "2003"),
         "데이터베이스에 연결할 수 없습니다."},
        {"server gone", QSqlError("MySQL server has gone away", "QMYSQL: Unable to execute query",
                                  QSqlError::StatementError, "2006"),
         "데이터베이스에 연결할 수 없습니다."},
        {"statement refused", QSqlError("Table 'x' doesn't exist", "QMYSQL: Unable to execute query",
                                        QSqlError::StatementError, "1146"),
         "데이터베이스가 요청을 처리하지 못했습니다."},
    };
    for (const auto& c : cases) {
        const QString text = db::failureText(c.error);
        EXPECT_EQ(text.split('\n').value(0), QString::fromUtf8(c.firstLine)) << c.name;
        EXPECT_TRUE(text.endsWith("(" + c.error.text() + ")")) << c.name << ": " << text.toStdString();
    }
    // A window without a connection says the same as one that cannot connect.
    try {
        // Opening with default settings must fail with the connection text.
        db::openConnection({});
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("데이터베이스에 연결할 수 없습니다.")) << e.what();
    }
}

TEST_F(BookStore, LookupBindsBothForms)
{
    const BookRecordStore store(db);
    ASSERT_TRUE(QSqlQuery(db).exec(
        "insert into BookMng (isbn, title, author, pub, pubdate, price, bookintro, bookindex, category1, category2,"
        " category3) values ('8936433679', '채식주의자', '한강', '창비', '20071030', 12000, '소개 ''따옴표''', '차례',"
        " '소설', '한국소설', '현대'), ('9791190000009', '무분류', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"));

    // No record has the first form, but the second matches the stored ISBN-10, so either form
    // finds the record. The result omits the first two grid columns, so grid column c is at index
    // c - 2.
    std::optional<QStringList> found = store.lookup("9788936433673", "8936433679");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), kResultColumns - 2);
    const auto cell = [&](int column) { return found->at(column - 2); };
    EXPECT_EQ(cell(colIsbn13), "8936433679");
    EXPECT_EQ(cell(colTitle), "채식주의자");
    EXPECT_EQ(cell(colAuthor), "한강");
    EXPECT_EQ(cell(colPublisher), "창비");
    EXPECT_EQ(cell(colPriceStandard), "12000");
    EXPECT_EQ(cell(colIntro), "소개 '따옴표'");
    EXPECT_EQ(cell(colToc), "차례");
    // The three category levels are joined with ">". When all three are NULL, the result is ">>".
    EXPECT_EQ(cell(colCategory), "소설>한국소설>현대");
    EXPECT_EQ(cell(colSubTitle), "");
    EXPECT_EQ(cell(colCover), "");

    found = store.lookup("9791190000009", "");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at(colCategory - 2), ">>") << "NULL reads as the empty text";
    EXPECT_EQ(found->at(colPriceStandard - 2), "");

    // Values are bound: quotes are plain characters and match nothing.
    EXPECT_FALSE(store.lookup("89'36433679", "0"));
    EXPECT_FALSE(store.lookup("' or '1'='1", "') or ('1'='1"));
    EXPECT_FALSE(store.lookup("x'); delete from BookMng; --", ""));
    EXPECT_EQ(scalar("select count(*) from BookMng"), 2);
    // Neither form is stored, so the lookup returns nothing.
    EXPECT_FALSE(store.lookup("9780000000000", "0000000000"));

    // A line without another form finds no record of an empty or failed ISBN.
    ASSERT_TRUE(QSqlQuery(db).exec("insert into BookMng (isbn, title) values ('', '빈 ISBN'), ('0', '영')"));
    EXPECT_FALSE(store.lookup("978893643367", ""));
    EXPECT_FALSE(store.lookup("978-89-364336", "0"));
    ASSERT_TRUE(store.lookup("9791190000009", ""));
}
