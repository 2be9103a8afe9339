// The tool windows of the main window's menu and how each is made.
#pragma once

#include <QWidget>
#include <functional>

namespace db {
class Database;
}

namespace shell {

enum class Tool {
    LibrarySearch,    // 도서관소장복본검색
    MultiSite,        // 멀티사이트검색
    HolderSearch,     // 소장기관검색
    NewBooks,         // 신간정보검색
    Harvest,          // 책소개/목차/이미지 검색
    BookstoreSearch,  // 도서검색(ISBN,서명,가격)
    RecommendedList,  // 청소년출판협의회
    CoopNewBooks,     // 출판협동조합
};

// What a tool window may need when it is made.
struct ToolContext {
    db::Database* database = nullptr;  // the program's database module (null in some tests)
    QString programDir;                // the program folder (empty: the running program's)
};

using ToolFactory = std::function<QWidget*()>;

// A function that makes the tool window, or an empty one when the window is not part
// of this build (its menu item is then disabled).
ToolFactory toolFactory(Tool tool, const ToolContext& context);

} // namespace shell
