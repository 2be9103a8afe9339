#include "app/toolwindows.h"

#include "app/session.h"
#include "core/db/database.h"
#include "gui/biblio/bookstoresearchwindow.h"
#include "gui/biblio/coopbookswindow.h"
#include "gui/biblio/newbookswindow.h"
#include "gui/harvest/harvestwindow.h"
#include "gui/holders/holdersearchwindow.h"
#include "gui/search/librarysearchwindow.h"
#include "gui/stores/multistorewindow.h"

namespace shell {

namespace {

std::function<QSqlDatabase()> databaseOpener(db::Database* database)
{
    return [database] {
        if (!database)
            throw db::DatabaseError("no database module");
        database->connection().open();
        return database->connection().database();
    };
}

QWidget* newBookstoreSearchWindow(db::Database* database)
{
    BookstoreSearchWindow::Services services;
    services.openDatabase = databaseOpener(database);
    services.closeDatabase = [database] {
        if (database)
            database->connection().close();
    };
    services.userId = session().userId;
    services.userLevel = session().userLevel;
    services.officeCode = session().officeCode;
    return new BookstoreSearchWindow(std::move(services));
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
        return [database = context.database] { return newBookstoreSearchWindow(database); };
    case Tool::NewBooks:
        return [] { return new NewBooksWindow; };
    case Tool::CoopNewBooks:
        return [database = context.database] {
            CoopBooksWindow::Services services;
            services.openDatabase = databaseOpener(database);
            return new CoopBooksWindow(std::move(services));
        };
    default:
        return {};
    }
}

} // namespace shell
