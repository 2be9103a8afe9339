/*
 * Implements the harvest window's start checks and the values a run fixes when it begins. Each
 * check returns an empty string when it passes and a message otherwise, so the window can stop at
 * the first non-empty one. The remaining helpers turn the window's inputs into ISBN lines, a text
 * extension, a folder text and the rows and gauge of a grid run.
 */
#include "core/harvest/harveststart.h"

#include "core/checker/decision.h"
#include "core/checker/hosttable.h"

#include <QDir>

namespace harvest {

namespace {

// Fixes which empty folder is reported when several ticked items lack one.
constexpr Item kCheckOrder[] = {Item::Cover, Item::Contents, Item::Introduction, Item::Review};

// Relies on Item values 0 to 3 indexing SaveOptions.
const ItemChoice& choiceOf(const SaveOptions& options, Item item) { return options[std::size_t(item)]; }

} // namespace

QString noFolderMessage(Item item)
{
    switch (item) {
    case Item::Cover:
        return QStringLiteral("이미지를 저장할 폴더를 지정해야합니다.");
    case Item::Contents:
        return QStringLiteral("목차를 저장할 폴더를 지정해야합니다.");
    case Item::Introduction:
        return QStringLiteral("책소개를 저장할 폴더를 지정해야합니다.");
    case Item::Review:
        return QStringLiteral("출판사서평을 저장할 폴더를 지정해야합니다.");
    }
    return QString();
}

QString saveOptionsRefusal(const SaveOptions& options)
{
    bool any = false;
    // With nothing ticked, kNoItemMessage comes before any folder check.
    for (const ItemChoice& choice : options)
        any = any || choice.ticked;
    if (!any)
        return kNoItemMessage;
    for (Item item : kCheckOrder) {
        const ItemChoice& choice = choiceOf(options, item);
        if (choice.ticked && choice.folder.isEmpty())
            return noFolderMessage(item);
    }
    return QString();
}

QString sharedFolderRefusal(const SaveOptions& options)
{
    QStringList folders;
    // The cover is left out: only the text items share a file name.
    for (Item item : {Item::Contents, Item::Introduction, Item::Review}) {
        const ItemChoice& choice = choiceOf(options, item);
        if (!choice.ticked)
            continue;
        // "D:/out/" and "D:/out" both clean to "D:/out" and are refused as one folder.
        const QString folder = QDir::cleanPath(engine::trimControl(choice.folder));
        if (folders.contains(folder))
            return kSharedFolderMessage;
        folders << folder;
    }
    return QString();
}

QString noHostMessage(const QStringList& missingKeys)
{
    return QStringLiteral("사이트 주소가 설정되어 있지 않습니다.\nhosts.json에 다음 항목을 추가하세요: %1\n%2")
        .arg(missingKeys.join(QStringLiteral(", ")), engine::HostTable::fileLineBesideProgram());
}

QStringList listLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    // "a\nb\n" gives ["a", "b"]; "\n" gives one empty line.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString textExtension(int extensionItem)
{
    return extensionItem == 1 ? QStringLiteral("cnt") : QStringLiteral("txt");
}

QString chosenFolderText(const QString& chosen)
{
    QString folder = QDir::toNativeSeparators(chosen);
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder;
}

// For 11 grid rows (header plus 10 books) from current row 4: rows 4 to 10, gauge maximum 11; all
// rows: rows 1 to 10, gauge maximum 10. A current row of 0 starts at row 1.
GridRunRows gridRunRows(int gridRowCount, bool fromCurrentRow, int currentRow)
{
    GridRunRows rows;
    rows.mode = fromCurrentRow ? QStringLiteral("2") : QStringLiteral("1");
    rows.gaugeMaximum = fromCurrentRow ? gridRowCount : gridRowCount - 1;
    rows.firstRow = fromCurrentRow ? qMax(1, currentRow) : 1;
    rows.lastRow = gridRowCount - 1;
    return rows;
}

} // namespace harvest
