// The checks before a harvest starts and the values a run fixes at its start.
#include "core/harvest/harveststart.h"

#include <gtest/gtest.h>

using namespace harvest;

namespace {

// Builds save options in which only the listed items are ticked, each with the folder given beside
// it. Every other entry keeps the value a default-constructed SaveOptions holds.
SaveOptions options(std::initializer_list<std::pair<Item, const char*>> ticked)
{
    SaveOptions out;
    for (const auto& [item, folder] : ticked)
        out[std::size_t(item)] = {true, QString::fromUtf8(folder)};
    return out;
}

} // namespace

TEST(HarvestStart, ListLines)
{
    // Each case pairs a text with the lines listLines must return. A final line break ends the
    // last line and does not open a new one, so "111\n\n" gives "111" and one empty line. A lone
    // "\n" gives one empty line.
    const struct {
        QString text;
        QStringList lines;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("\n"), {QString()}},  // a lone line break is one empty line
        {QStringLiteral("111\n\n222\n"), {QStringLiteral("111"), QString(), QStringLiteral("222")}},
        {QStringLiteral("111\n222"), {QStringLiteral("111"), QStringLiteral("222")}},
        {QStringLiteral("111\n\n"), {QStringLiteral("111"), QString()}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listLines(c.text), c.lines) << c.text.toStdString();
}

TEST(HarvestStart, SaveOptionsAreCheckedInItemOrder)
{
    // The expected refusal names the first ticked item that lacks a folder, taken in item order
    // and not in tick order. Review and Contents both empty gives the Contents message, and Cover
    // comes before Introduction. An empty refusal means the options pass, and a blank folder
    // already passes.
    const struct {
        const char* name;
        SaveOptions options;
        QString refusal;
    } cases[] = {
        {"nothing ticked, folders typed", [] {
             SaveOptions o;
             o[0].folder = QStringLiteral("/tmp/");
             return o;
         }(), kNoItemMessage},
        {"contents and review without folders", options({{Item::Review, ""}, {Item::Contents, ""}}),
         QStringLiteral("목차를 저장할 폴더를 지정해야합니다.")},
        {"review still without folder", options({{Item::Review, ""}, {Item::Contents, "/c/"}}),
         QStringLiteral("출판사서평을 저장할 폴더를 지정해야합니다.")},
        {"cover before introduction", options({{Item::Introduction, ""}, {Item::Cover, ""}}),
         QStringLiteral("이미지를 저장할 폴더를 지정해야합니다.")},
        {"introduction", options({{Item::Introduction, ""}}), QStringLiteral("책소개를 저장할 폴더를 지정해야합니다.")},
        {"a blank counts as a folder", options({{Item::Cover, " "}}), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(saveOptionsRefusal(c.options), c.refusal) << c.name;
}

TEST(HarvestStart, TextItemsOfAGridRunNeedFoldersOfTheirOwn)
{
    // The cases expect these folders to count as one: folders that differ only by a surrounding
    // blank, a trailing slash or a "./" step. The cover may share a folder with a text item, and
    // the folder of an unticked item is ignored.
    const struct {
        const char* name;
        SaveOptions options;
        bool refused;
    } cases[] = {
        {"one folder written two ways", options({{Item::Contents, "/tmp/t/"}, {Item::Review, " /tmp/t"}}), true},
        {"introduction and review", options({{Item::Introduction, "/a"}, {Item::Review, "/a/./"}}), true},
        {"different folders", options({{Item::Contents, "/tmp/t/"}, {Item::Review, "/tmp/u/"}}), false},
        {"the cover may share", options({{Item::Cover, "/tmp/t/"}, {Item::Contents, "/tmp/t/"}}), false},
        {"an unticked item's folder does not count", [] {
             SaveOptions o = options({{Item::Contents, "/tmp/t/"}});
             o[std::size_t(Item::Review)].folder = QStringLiteral("/tmp/t/");
             return o;
         }(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sharedFolderRefusal(c.options), c.refused ? kSharedFolderMessage : QString()) << c.name;
}

TEST(HarvestStart, GridRunRowsAndGauge)
{
    // Row 0 is the header, so a 5-row grid has book rows 1 to 4. Running all rows gives 1 to 4
    // with a gauge maximum of 4 and mode "1". Running from the current row starts there, and moves
    // row 0 to 1, with a gauge maximum of 5 and mode "2". A header-only grid gives last row 0 and
    // a gauge of 0.
    const struct {
        const char* name;
        int gridRows;
        bool fromCurrent;
        int current;
        GridRunRows expected;
    } cases[] = {
        {"all rows", 5, false, 3, {1, 4, 4, QStringLiteral("1")}},
        {"from the current row", 5, true, 2, {2, 4, 5, QStringLiteral("2")}},
        {"from a current row that is no book row", 5, true, 0, {1, 4, 5, QStringLiteral("2")}},
        {"a grid without books", 1, false, 1, {1, 0, 0, QStringLiteral("1")}},
    };
    for (const auto& c : cases) {
        const GridRunRows rows = gridRunRows(c.gridRows, c.fromCurrent, c.current);
        EXPECT_EQ(rows.firstRow, c.expected.firstRow) << c.name;
        EXPECT_EQ(rows.lastRow, c.expected.lastRow) << c.name;
        EXPECT_EQ(rows.gaugeMaximum, c.expected.gaugeMaximum) << c.name;
        EXPECT_EQ(rows.mode, c.expected.mode) << c.name;
    }
}
