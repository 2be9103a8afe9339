// Verdicts of the catalogue checkers: marker search, decision shapes, result
// texts and colours, the append rule, the re-search rule and ISBN splitting.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace engine {

enum class Verdict { Held, NotHeld, Undecided };

// Colours in the grids' $00BBGGRR form.
inline constexpr std::uint32_t kColourHeld = 0x0000FF;     // red, "소장"
inline constexpr std::uint32_t kColourNotHeld = 0xFF0000;  // blue, "미소장"
inline constexpr std::uint32_t kColourOther = 0x000000;    // black, every other text
inline constexpr std::uint32_t kRowSearching = 0x00FF00;   // lime
inline constexpr std::uint32_t kRowDone = 0xF0FBFF;        // cream

inline const QString kTextHeld = QStringLiteral("소장");
inline const QString kTextNotHeld = QStringLiteral("미소장");
inline const QString kTextResearch = QStringLiteral("재검색");
inline const QString kTextIsbnError = QStringLiteral("ISBN오류");

QString verdictText(Verdict v);
std::uint32_t verdictColour(Verdict v);

enum class Shape {
    CountDigit,    // not-held found: not held; held found: count decides; else undecided
    TwoMarker,     // not-held found: not held; held found: held; else undecided
    OneMarker,     // not-held found: not held; else held
    Presence,      // held found: held; else not held
    PresenceCount, // held not found: not held; else count decides
    BranchCount,   // as CountDigit, but the count decides only where the branch marker occurs too
    HoldingBranch, // not-held found: not held; a count above 0: held where the branch marker occurs, else not held
    AllNotHeld,    // every not-held marker found: not held; else held
    CountWindow    // not-held found: not held; held found: the digits of a window from its start decide
};
enum class Side { Before, After };

struct Decision {
    Shape shape = Shape::TwoMarker;
    Side side = Side::Before;                // count shapes: where the count stands
    Verdict zeroVerdict = Verdict::Undecided; // count shapes: verdict for a count of 0
    QStringList held;     // tried in order; the first found counts
    QStringList notHeld;  // any one found counts
    QString branch;       // BranchCount, HoldingBranch: the member's own branch marker
    int window = 0;       // CountWindow: characters read from the held marker's start
    bool fallThrough = false;  // CountDigit: a held marker whose count reads 0 hands on to the next one
};

// The page cannot be read as a verdict: a count that is no number, or an
// empty page. The message is what a failure text with message shows.
class DecisionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Position of marker in page, or -1. An empty marker is never found. With
// digitGuard, a marker that begins with a digit is only found where no digit
// stands right before it (so "0Results" is not found inside "10Results").
qsizetype findMarker(const QString& page, const QString& marker, bool digitGuard = false);

// Markers may hold "{ISBN}", replaced by isbn before the search.
// Throws DecisionError for an empty (blank) page and for a count shape whose
// held marker has no digit on its count side. A count is the whole run of
// digits next to the marker; above 0 it gives held, 0 gives zeroVerdict.
Verdict decide(const QString& page, const Decision& decision, const QString& isbn = {});

// --- writing ------------------------------------------------------------------------

// Whether results in this row are appended: the row's ISBN cell (untrimmed)
// holds a comma or a line break.
bool appendsResults(const QString& isbnCell);

// The cell text after writing text: current + "," + text when append is on
// and the ISBN cell says so, else text.
QString composeCell(const QString& current, const QString& isbnCell, const QString& text, bool append = true);

// What a failed query writes.
struct FailureText {
    QString text = kTextResearch;  // "재검색", "오류:", "오류 ", "재검색2", ...
    bool withMessage = false;      // the failure's message follows the text
    bool append = true;            // appended by the append rule, else set
};
QString failureCell(const FailureText& f, const QString& current, const QString& isbnCell, const QString& message);

// Re-search rule: pass 1 always queries; later passes query a cell whose
// trimmed text is "재검색" (narrow), or also an empty one (wide).
enum class Research { Narrow, Wide };
bool shouldQuery(int pass, const QString& cell, Research rule);

// --- ISBN cells ---------------------------------------------------------------------

// Trims characters up to the blank from both ends.
QString trimControl(const QString& s);
// The ISBN cell trimmed, with every "-" removed.
QString cleanIsbnCell(const QString& cell);
// Splits at "," and line breaks, drops empty pieces, trims each piece. With
// honourQuotes a piece in single or double quotes keeps its commas.
QStringList splitIsbns(const QString& cleaned, bool honourQuotes = false);
// 10 or 13 characters.
bool isbnLengthValid(const QString& isbn);

} // namespace engine
