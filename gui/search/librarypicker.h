// The library picker of the search window: the group buttons, the table of the
// group's libraries with their keyword kinds, its search bar, and the list of
// chosen libraries. Ticking a library in the table adds it to the chosen list and
// gives it a result column; unticking takes both away. A change that would drop
// result columns holding results asks first.
#pragma once

#include "core/catalogue/librarytable.h"

#include <QObject>
#include <QStringList>

#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;
class QWidget;

namespace holdings {

class BookTableModel;
class FindBar;

class LibraryPicker : public QObject {
    Q_OBJECT
public:
    // Builds the picker into panelLayout (widgets parented to panel) and the chosen
    // list as a child of chosenParent; questions and notices go to dialogParent.
    LibraryPicker(BookTableModel* books, QWidget* panel, QVBoxLayout* panelLayout, QWidget* chosenParent,
                  QWidget* dialogParent);

    static const QString kDropResultsQuestion;
    static const QString kSpeedNotice;

    QListWidget* chosenList() const { return chosen_; }

    // Shows a group's libraries; the chosen list and every result column go (after
    // the question when they hold results). False when the user declined.
    bool showGroup(catalogue::LibraryGroup group);
    // The group shown last; none before any.
    std::optional<catalogue::LibraryGroup> shownGroup() const { return group_; }

    // The table row (1-based) of a library, or -1.
    int rowOf(const QString& name) const;
    // Ticks or clears a library's box in the table, as a click does.
    void setPicked(const QString& name, bool picked);

    // The width the library table needs to show its columns whole.
    int tableWidth() const;

    int chosenCount() const;
    QString chosenText(int index) const;
    bool chosenChecked(int index) const;
    void setChosenChecked(int index, bool checked);

signals:
    void groupShown(const QString& caption);

private:
    void build(QWidget* panel, QVBoxLayout* layout);
    int keywordColumnWidth() const;
    void itemChanged(QTableWidgetItem* item);
    void libraryTicked(int tableRow, bool state);
    void setBox(int tableRow, bool checked);
    QStringList tickedChosen(int leaving = -1) const;
    bool confirmResultLibraries(const QStringList& libraries);

    BookTableModel* books_;
    QWidget* dialogParent_;
    QListWidget* chosen_;
    QTableWidget* table_ = nullptr;
    QLabel* count_ = nullptr;
    FindBar* findBar_ = nullptr;
    std::optional<catalogue::LibraryGroup> group_;
    bool updating_ = false;
};

} // namespace holdings
