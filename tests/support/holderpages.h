// A detail page of the union catalogue's gateway naming three holders, and the
// holder text the search reads from it.
#pragma once

#include <QString>

namespace testsupport {

inline const QString kHeldDetail = QStringLiteral(
    "<html><head><title>상세</title></head><body>\n"
    "<p>소장기관 목록</p>\n"
    "<table>\n"
    "<tr><td><a href=\"javascript:library_view('011001')\">국립중앙도서관</a></td></tr>\n"
    "<tr><td><a href=\"javascript:library_view('111009')\">서울\"시립\"도서관</a></td></tr>\n"
    "<tr><td><a href=\"javascript:library_view('211040')\"><b>부산대학교</b> 도서관</a></td></tr>\n"
    "</table>\n"
    "</body></html>\n");
inline const QString kHeldResult = QStringLiteral("국립중앙도서관,서울시립도서관,부산대학교 도서관");

} // namespace testsupport
