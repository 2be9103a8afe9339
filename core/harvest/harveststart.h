// What the harvest window checks before it starts a job, in the order it checks
// them, and the values a run fixes at its start: the ISBN lines, the extension,
// the rows and gauge of a grid run, and the folder text of a chosen folder.
#pragma once

#include "core/harvest/harvesthost.h"

#include <QString>
#include <QStringList>

#include <array>

namespace harvest {

// The start messages.
inline const QString kNoIsbnMessage = QStringLiteral("검색할 isbn을 입력해주세요.");
inline const QString kNoListMessage = QStringLiteral("검색할 목록을 입력해주세요.");
inline const QString kNoItemMessage = QStringLiteral("최소 1개 이상의 저장할 폴더를 지정해야합니다.");
inline const QString kSharedFolderMessage =
    QStringLiteral("목차, 책소개, 출판사서평은 같은 이름의 파일로 저장되므로 서로 다른 폴더를 지정해야합니다.");

// A page's four save options, indexed by Item.
using SaveOptions = std::array<ItemChoice, 4>;

// "이미지를 저장할 폴더를 지정해야합니다." and its kin: the item is ticked, its folder empty.
QString noFolderMessage(Item item);

// The save options' refusal of a start: kNoItemMessage when none is ticked, else
// the message of the first ticked item (cover, contents, introduction, review)
// whose folder text is empty; blanks count as a folder. Empty when they pass.
QString saveOptionsRefusal(const SaveOptions& options);

// The text items of a grid run share one file name per book, so two ticked text
// items whose folders are one folder (blanks trimmed, paths cleaned) are refused
// with kSharedFolderMessage. Empty when they pass.
QString sharedFolderRefusal(const SaveOptions& options);

// The hosts.json keys a run needs and lacks, as the user is told them.
QString noHostMessage(const QStringList& missingKeys);

// The lines of the ISBN list: none for an empty text; a final line break ends the
// last line without starting another, so a lone line break is one empty line.
QStringList listLines(const QString& text);

// The text-file extension by the item of the extension choice: "cnt" for item 1
// (".cnt"), else "txt".
QString textExtension(int extensionItem);

// The folder text of a folder chosen in the folder dialog: native separators,
// ending with one separator.
QString chosenFolderText(const QString& chosen);

// The rows and gauge of a grid run over a grid of gridRowCount rows (header row
// included): all book rows, or from the current row (the first book row when the
// current row is no book row) to the last.
struct GridRunRows {
    int firstRow = 1;
    int lastRow = 0;
    int gaugeMaximum = 0;
    QString mode;  // "1" all rows, "2" from the current row
};
GridRunRows gridRunRows(int gridRowCount, bool fromCurrentRow, int currentRow);

} // namespace harvest
