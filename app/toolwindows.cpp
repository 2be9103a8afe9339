#include "app/toolwindows.h"

#include "app/session.h"
#include "core/db/database.h"
#include "gui/biblio/bookstoresearchwindow.h"
#include "gui/biblio/coopbookswindow.h"
#include "gui/biblio/newbookswindow.h"
#include "gui/biblio/recommendedlistwindow.h"
#include "gui/harvest/harvestwindow.h"
#include "gui/holders/holdersearchwindow.h"
#include "gui/search/librarysearchwindow.h"
#include "gui/stores/multistorewindow.h"

namespace shell {

namespace {

// What every bibliographic window gets: the program's database connection, opened and
// closed on demand in the window's thread once a worker thread has found that the
// server answers, and the current user.
// Without a database module there is no opener: the window says the database cannot
// be reached.
BiblioServices biblioServices(db::Database* database)
{
    BiblioServices services;
    if (database) {
        services.openDatabase = [database] {
            database->connection().open();
            return database->connection().database();
        };
        services.closeDatabase = [database] { database->connection().close(); };
        services.connectDatabase = [database] { return database->connection().checkInBackground(); };
    }
    services.userId = session().userId;
    services.userLevel = session().userLevel;
    services.officeCode = session().officeCode;
    return services;
}

} // namespace

ToolFactory toolFactory(Tool tool, const ToolContext& context)
{
    switch (tool) {
    case Tool::LibrarySearch:
        return [] { return new LibrarySearchWindow; };
    case Tool::HolderSearch:
        return [] { return new HolderSearchWindow; };
    case Tool::MultiSite:
        return [] { return new MultiStoreWindow; };
    case Tool::Harvest:
        return [] { return new HarvestWindow; };
    case Tool::BookstoreSearch:
        return [database = context.database, programDir = context.programDir] {
            BiblioServices services = biblioServices(database);
            if (!programDir.isEmpty())
                services.requestLogPath = BookstoreSearchWindow::defaultLogPath(programDir);
            return new BookstoreSearchWindow(std::move(services));
        };
    case Tool::NewBooks:
        return [database = context.database] { return new NewBooksWindow(biblioServices(database)); };
    case Tool::CoopNewBooks:
        return [database = context.database] { return new CoopBooksWindow(biblioServices(database)); };
    case Tool::RecommendedList:
        return [database = context.database] { return new RecommendedListWindow(biblioServices(database)); };
    default:
        return {};
    }
}

} // namespace shell
