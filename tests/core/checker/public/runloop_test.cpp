// The public checker's run loop through the fake window: row ranges by mode,
// pass captions, the search option, unticked items, stop and the end step.
#include "publictestutil.h"

#include "core/checker/decision.h"

#include <atomic>

using namespace publictest;
using Field = engine::CheckerHost::Field;
using Caption = engine::CheckerHost::Caption;
using Call = engine::FakeCheckerHost::BrowserCall;

namespace {

const QString kJeonggwan = QStringLiteral("부산정관도서관(부산)");  // title, author, publisher, year
const QString kHwajeong = QStringLiteral("화정시립도서관(고양시)");

std::vector<Book> books(int n)
{
    std::vector<Book> out;
    for (int i = 0; i < n; ++i)
        out.push_back({QString(), QStringLiteral("제목 %1").arg(i + 1), QStringLiteral("저자"), QStringLiteral("출판"),
                       QStringLiteral("2020")});
    return out;
}

QString held() { return QStringLiteral("<font>3</font>건</span>"); }

} // namespace

TEST(RunLoop, ModesChooseTheRows)
{
    struct Case {
        QString mode, first, last;
        int current;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"1", "", "", 1, {1, 2, 3, 4}},
        {"2", "", "", 3, {3, 4}},
        {"3", "2", "3", 1, {2, 3}},
        {"3", " ", "", 1, {1, 2, 3, 4}},
        {"3", "3", "9", 1, {3, 4}},
        {"4", "", "", 1, {}},
        {"", "", "", 1, {}},
    };
    for (const Case& c : cases) {
        auto host = window(books(4), {kJeonggwan});
        host->setField(Field::Mode, c.mode);
        host->setField(Field::RangeFirst, c.first);
        host->setField(Field::RangeLast, c.last);
        host->setCurrent(c.current);
        host->setBrowserPages([](const Call&) { return std::optional<QString>(held()); });
        run(host);
        std::vector<int> searched;
        for (int r = 1; r <= 4; ++r)
            if (!host->cell(r, host->columnOf(kJeonggwan)).isEmpty())
                searched.push_back(r);
        EXPECT_EQ(searched, c.rows) << c.mode.toStdString();
        EXPECT_EQ(host->beginRunCount(), 1);
        EXPECT_EQ(host->endRunCount(), 1);
    }
}

TEST(RunLoop, PassesCaptionsOptionAndUntickedItems)
{
    auto host = window(books(2), {kJeonggwan});
    host->addLibrary(kHwajeong, /*checked=*/false);
    host->setField(Field::FirstPass, QStringLiteral("2"));
    host->setLastPass(3);
    // Option "4.서명": only the title is sent.
    struct Option : engine::FakeCheckerHost {
        using FakeCheckerHost::FakeCheckerHost;
        int searchOption() override { return 3; }
    };
    auto opt = std::make_shared<Option>(3, 13);
    for (int r = 1; r <= 2; ++r)
        opt->setCell(r, 4, QStringLiteral("제목"));
    opt->setCell(1, 5, QStringLiteral("저자"));
    opt->setCell(1, 7, QStringLiteral("2020"));
    opt->addLibrary(kJeonggwan);
    opt->addLibrary(kHwajeong, false);
    opt->setField(Field::FirstPass, QStringLiteral("2"));
    opt->setLastPass(3);
    opt->setCell(1, opt->columnOf(kJeonggwan), QStringLiteral("재검색"));
    opt->setCell(2, opt->columnOf(kJeonggwan), QStringLiteral("재검색"));
    opt->setBrowserPages([](const Call&) { return std::optional<QString>(QStringLiteral("no markers")); });
    {
        publiccheck::PublicLibraryChecker thread(opt, allHosts());
        thread.start();
        ASSERT_TRUE(thread.wait(20000));
    }
    EXPECT_EQ(opt->captionHistory(Caption::Passes),
              (QStringList{QStringLiteral("총 검색횟수 3 회 중, 2 회째 복본검색 중입니다......"),
                           QStringLiteral("총 검색횟수 3 회 중, 3 회째 복본검색 중입니다......")}));
    const auto calls = opt->browserCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].url.contains(QLatin1String("endyear=&")));
    EXPECT_TRUE(calls[0].url.contains(QLatin1String("&value2=&value3=")));
    EXPECT_EQ(opt->cell(1, opt->columnOf(kHwajeong)), QString());
    EXPECT_EQ(opt->caption(Caption::Rows), QStringLiteral("2   /   2"));
    EXPECT_EQ(opt->rowColourOf(2), engine::kRowDone);
    EXPECT_EQ(opt->field(Field::FirstPass), QStringLiteral("1"));

    // First pass after the last: nothing is touched, the end step still runs.
    host->setField(Field::FirstPass, QStringLiteral("4"));
    run(host);
    EXPECT_TRUE(host->browserCalls().empty());
    EXPECT_EQ(host->endRunCount(), 1);
}

TEST(RunLoop, StopEndsTheRunBeforeTheNextRecipe)
{
    auto host = window(books(5), {kJeonggwan});
    publiccheck::PublicLibraryChecker thread(host, allHosts());
    std::atomic<int> fetched{0};
    host->setBrowserPages([&](const Call&) {
        if (++fetched == 2)
            thread.stop();
        return std::optional<QString>(held());
    });
    thread.start();
    ASSERT_TRUE(thread.wait(20000));
    EXPECT_EQ(fetched.load(), 2);
    EXPECT_EQ(host->cell(3, host->columnOf(kJeonggwan)), QString());
    EXPECT_EQ(host->endRunCount(), 1);
}
