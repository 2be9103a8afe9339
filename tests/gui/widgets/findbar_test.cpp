// The find bar under a grid: finding forward and back in reading order with wrap
// round, the searched columns, letter case, and highlighting that gives cells their
// own background back and follows the model.
#include "gui/widgets/findbar.h"
#include "namedchild.h"
#include "waituntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using holdings::FindBar;
using testsupport::named;

namespace {

// A grid of three rows and three columns and its find bar.
struct Grid {
    explicit Grid(FindBar::Setup setup = FindBar::gridFooter())
    {
        const QStringList cells = {"apple", "Banana", "cherry",  //
                                   "date", "APPLE pie", "fig",   //
                                   "grape", "kiwi", "crab apple"};
        for (int r = 0; r < 3; ++r) {
            QList<QStandardItem*> row;
            for (int c = 0; c < 3; ++c)
                row << new QStandardItem(cells[r * 3 + c]);
            model.appendRow(row);
        }
        view.setModel(&model);
        bar = std::make_unique<FindBar>(&view, setup, &host);
        field = named<QLineEdit>(host, setup.fieldName);
        next = named<QPushButton>(host, setup.nextName);
        previous = named<QPushButton>(host, setup.previousName);
        highlight = named<QPushButton>(host, setup.highlightName);
    }

    QString current() const
    {
        const QModelIndex i = view.currentIndex();
        return i.isValid() ? QStringLiteral("%1,%2").arg(i.row()).arg(i.column()) : QStringLiteral("none");
    }
    QStringList highlighted() const
    {
        QStringList cells;
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                if (model.index(r, c).data(Qt::BackgroundRole) == QVariant(QBrush(FindBar::kHighlight)))
                    cells << QStringLiteral("%1,%2").arg(r).arg(c);
        return cells;
    }

    QStandardItemModel model;
    QTableView view;
    QWidget host;
    std::unique_ptr<FindBar> bar;
    QLineEdit* field;
    QPushButton* next;
    QPushButton* previous;
    QPushButton* highlight;
};

} // namespace

TEST(FindBar, FindsInReadingOrderAndWrapsRound)
{
    Grid g;
    EXPECT_EQ(g.next->text(), "Find &next");
    EXPECT_EQ(g.previous->text(), "Find &previous");
    EXPECT_EQ(g.highlight->text(), "Highlight");
    EXPECT_EQ(named<QCheckBox>(g.host, "SearchMatchCase")->text(), "Match case");

    g.field->setText("  apple ");  // blanks round the text do not count
    const struct {
        QPushButton* button;
        const char* current;
    } steps[] = {
        {g.next, "0,0"},     {g.next, "1,1"},     {g.next, "2,2"}, {g.next, "0,0"},  // round at the end
        {g.previous, "2,2"}, {g.previous, "1,1"},
    };
    for (const auto& s : steps) {
        s.button->click();
        EXPECT_EQ(g.current(), s.current);
    }
    // Enter in the field finds forward.
    QTest::keyClick(g.field, Qt::Key_Return);
    EXPECT_EQ(g.current(), "2,2");

    // From a cell that does not match, forward starts right after it, back right before.
    g.view.setCurrentIndex(g.model.index(1, 0));
    g.next->click();
    EXPECT_EQ(g.current(), "1,1");
    g.view.setCurrentIndex(g.model.index(1, 2));
    g.previous->click();
    EXPECT_EQ(g.current(), "1,1");

    // Nothing matching, or nothing typed: the current cell stays.
    for (const char* text : {"melon", "   "}) {
        g.field->setText(text);
        EXPECT_FALSE(g.bar->find(true)) << text;
        EXPECT_EQ(g.current(), "1,1") << text;
    }
}

TEST(FindBar, ColumnsAndLetterCase)
{
    FindBar::Setup only = FindBar::gridFooter({1});
    only.matchCaseCaption.clear();  // no match-case box
    Grid g(only);
    EXPECT_EQ(g.host.findChild<QCheckBox*>(), nullptr);
    g.field->setText("a");
    g.next->click();
    EXPECT_EQ(g.current(), "0,1");  // Banana; apple in column 0 is not searched
    g.next->click();
    EXPECT_EQ(g.current(), "1,1");
    g.next->click();
    EXPECT_EQ(g.current(), "0,1") << "kiwi holds no a";
    EXPECT_EQ(g.highlighted(), QStringList({"0,1", "1,1"}));

    Grid cased;
    auto* matchCase = named<QCheckBox>(cased.host, "SearchMatchCase");
    cased.field->setText("APPLE");
    EXPECT_EQ(cased.highlighted(), QStringList({"0,0", "1,1", "2,2"}));
    matchCase->click();
    EXPECT_EQ(cased.highlighted(), QStringList({"1,1"}));
    cased.next->click();
    cased.next->click();
    EXPECT_EQ(cased.current(), "1,1");
}

TEST(FindBar, HighlightGivesCellsTheirOwnBackgroundBack)
{
    Grid g;
    const QBrush own(Qt::yellow);
    g.model.item(0, 0)->setBackground(own);

    g.field->setText("apple");
    EXPECT_EQ(g.highlighted(), QStringList({"0,0", "1,1", "2,2"}));
    g.field->setText("apple p");
    EXPECT_EQ(g.highlighted(), QStringList({"1,1"}));
    EXPECT_EQ(g.model.item(0, 0)->background(), own) << "its own colour again";
    EXPECT_EQ(g.model.item(2, 2)->background().style(), Qt::NoBrush);

    // Switched off, nothing stays highlighted; on again, the matches are.
    g.highlight->click();
    EXPECT_TRUE(g.highlighted().isEmpty());
    g.highlight->click();
    EXPECT_EQ(g.highlighted(), QStringList({"1,1"}));

    // A row taken out and put back elsewhere, as a drag does, keeps its own colour.
    g.field->setText("apple");
    g.model.insertRow(2, g.model.takeRow(0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return g.highlighted() == QStringList({"0,1", "1,2", "2,0"}); }))
        << g.highlighted().join(' ').toStdString();
    g.field->setText("apple p");
    EXPECT_EQ(g.model.item(2, 0)->background(), own);

    // A colour given to a highlighted cell meanwhile is not taken away.
    g.model.item(1, 1)->setBackground(QBrush(Qt::green));
    g.field->clear();
    EXPECT_EQ(g.model.item(1, 1)->background(), QBrush(Qt::green));
}

TEST(FindBar, HighlightFollowsTheModel)
{
    Grid g;
    g.field->setText("apple");
    ASSERT_EQ(g.highlighted().size(), 3);

    // An edited text, rows added and rows taken away are highlighted anew.
    g.model.item(0, 0)->setText("pear");
    g.model.appendRow({new QStandardItem("apple tart"), new QStandardItem("x"), new QStandardItem("y")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return g.highlighted() == QStringList({"1,1", "2,2", "3,0"}); }))
        << g.highlighted().join(' ').toStdString();
    EXPECT_EQ(g.model.item(0, 0)->background().style(), Qt::NoBrush);
    g.model.removeRow(1);
    g.field->setText("tart");
    EXPECT_EQ(g.highlighted(), QStringList({"2,0"}));
    g.model.setRowCount(0);
    QApplication::processEvents();
    EXPECT_TRUE(g.highlighted().isEmpty());
}
