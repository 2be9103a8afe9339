// The journal of an install: what moves where, in the staging folder, written and synced
// before anything is made or moved, so that a run ended at any moment leaves what the next
// run needs to finish or undo the install from the staging folder alone.
//
// One line each, every line ended by "\n":
//   copyprobe install journal 2
//   made <path>                               a folder the install makes, parents first
//   move <n> <size> <sha-256 in hex> <path>   the staged file n, of that size and SHA-256, to <path>
// A path is a path of the release written from the program folder's root, never one in the
// staging folder. So the install touches only what it made: the journal names the folders
// it makes (an undo removes those alone, and only while they are empty) and the size and
// SHA-256 of every file it moves (an undo takes back only a file that is still that file).
// A journal of another version, or with a line that is none of these, cannot be read, and
// nothing it names is touched. It is read up to 64 MiB, and a move's number is below a
// million.
//
// Names: `journal` while the moves go forwards; renamed `journal.undo` (and the folder
// synced) once they are being undone, so that a run that finds it goes on in that direction
// (the undo journal wins where both stand). It is written as `journal.part`, and synced, the
// staged files' names first, then the file, then the folder; it gets its name only while
// `journal.part` still is the file written, and a write that fails removes that file alone,
// under whichever name it has. A journal is opened without waiting: a pipe under its name is
// a journal that cannot be read. Both names go (and the folder is synced) once the moves it
// names last.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace updater {

// What an install does: the folders it makes and its moves, in order.
struct InstallPlan {
    // One file into place: the staged file `index` to `path`, a path below the program
    // folder written from its root ("/data/x.dat", "/copyprobe.temp").
    struct Move {
        int index = 0;
        QString path;
        qint64 size = 0;       // of the staged file
        QByteArray sha256;     // of the staged file, 32 bytes
    };
    QStringList folders;   // those the install makes, parents first
    QList<Move> moves;
};

// Which way the moves of a journal go: forwards, or being undone (`journal.undo`).
enum class JournalDirection { Forwards, Undoing };

// The journal of the staging folder that a handle holds.
class InstallJournal {
public:
    // The names it stands under there: forwards, being undone, and while it is written.
    static const QByteArray kName, kUndoName, kPartName;

    // staging: the staging folder's handle (-1: none held); stagingPath: its path, for messages.
    InstallJournal(int staging, const QString& stagingPath);

    // Writes the journal of `plan` once the names in stagedFiles (new/'s handle) last; false,
    // with the reason, leaving no file of its own.
    bool write(const InstallPlan& plan, int stagedFiles, QString* error);
    // Reads the journal that stands there into *plan, the undo journal where there is one
    // (*direction tells which); false, with the reason, where it cannot be read.
    bool read(InstallPlan* plan, JournalDirection* direction, QString* error) const;
    // Turns the journal into the undo journal, unless it is that already.
    bool startUndo(QString* error);
    // Removes the journal followed (the undo journal where the moves were being undone), then
    // any other, and syncs the folder (a failure of the sync logged).
    bool remove(JournalDirection followed, QString* error);

private:
    QString pathOf(const QByteArray& name) const;
    bool readFrom(const QByteArray& name, InstallPlan* plan, QString* error) const;

    int staging_;
    QString stagingPath_;
};

} // namespace updater
