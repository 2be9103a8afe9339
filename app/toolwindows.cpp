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

// The program's database connection, opened for a bibliographic window. Without a
// database module there is no opener: the window says the database cannot be reached
// (db::openConnection).
std::function<QSqlDatabase()> databaseOpener(db::Database* database)
{
    if (!database)
        return {};
    return [database] {
        database->connection().open();
        return database->connection().database();
    };
}

// The database services of a bibliographic window that opens and closes the connection.
template <class Services>
Services databaseServices(db::Database* database)
{
    Services services;
    services.openDatabase = databaseOpener(database);
    services.closeDatabase = [database] {
        if (database)
            database->connection().close();
    };
    return services;
}

QWidget* newBookstoreSearchWindow(db::Database* database)
{
    auto services = databaseServices<BookstoreSearchWindow::Services>(database);
    services.userId = session().userId;
    services.userLevel = session().userLevel;
    services.officeCode = session().officeCode;
    return new BookstoreSearchWindow(std::move(services));
}

QWidget* newRecommendedListWindow(db::Database* database)
{
    auto services = databaseServices<RecommendedListWindow::Services>(database);
    services.userLevel = session().userLevel;
    services.officeCode = session().officeCode;
    return new RecommendedListWindow(std::move(services));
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
    case Tool::RecommendedList:
        return [database = context.database] { return newRecommendedListWindow(database); };
    default:
        return {};
    }
}

} // namespace shell
