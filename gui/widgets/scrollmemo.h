// Memo scrolling by characters and lines.
#pragma once

class QAbstractScrollArea;

// Scrolls a memo by chars characters sideways and lines lines down (negative
// values scroll back). Does nothing without a memo.
void ScrollMemo(QAbstractScrollArea* memo, int chars, int lines);
