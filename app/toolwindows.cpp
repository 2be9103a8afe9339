#include "app/toolwindows.h"

#include "app/session.h"
#include "core/db/database.h"
#include "gui/biblio/bookstoresearchwindow.h"
#include "gui/harvest/harvestwindow.h"
#include "gui/holders/holdersearchwindow.h"
#include "gui/search/librarysearchwindow.h"
#include "gui/stores/multistorewindow.h"

namespace shell {

namespace {

QWidget* newBookstoreSearchWindow(db::Database* database)
{
    BookstoreSearchWindow::Services services;
    services.openDatabase = [database] {
        if (!database)
            throw db::DatabaseError("no database module");
        database->connection().open();
        return database->connection().database();
    };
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
    default:
        return {};
    }
}

} // namespace shell
