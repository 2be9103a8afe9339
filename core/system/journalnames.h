// Where an install of the updater waits in the program folder: its staging folder, and the
// names its journal stands under there while the install is neither finished nor undone.
// Both programs look here before they put a waiting copy in place (waitingcopy.h), and the
// updater's install keeps its journal under these names (updater/installjournal.h).
#pragma once

namespace platform {

// The staging folder of the updater's install in the program folder.
inline constexpr char kStagingFolderName[] = ".update-staging";
// The names of its journal: forwards, and being undone.
inline constexpr char kJournalName[] = "journal";
inline constexpr char kUndoJournalName[] = "journal.undo";

// Whether the staging folder that `staging` holds keeps a journal, forwards or being undone
// (whatever stands under either name counts). A staging folder that cannot be looked into
// may keep one.
bool hasJournal(int staging);
// Whether the staging folder of the program folder that programFolder holds may keep one: an
// install that is neither finished nor undone. The staging folder is opened without following
// a link and without waiting. Only where nothing stands at its name, or something no install
// ever works in (a file, a link), does no install wait; a staging folder this user may not
// open or look into (another user's, in a program folder they share) may hold one.
bool holdsJournal(int programFolder);

} // namespace platform
