// What the bibliographic windows need from the program around them, one set for all
// of them: the program's database connection, the current user, and where the
// bookstore's services are. A window uses the parts it needs; the program fills them
// all the same way for every window.
#pragma once

#include "core/biblio/newbooksrun.h"
#include "core/biblio/openinterface.h"
#include "core/db/database.h"

#include <QDate>
#include <QFuture>
#include <QSqlDatabase>
#include <QString>

#include <functional>

struct BiblioServices {
    // The program's open database connection; throws std::exception with the reason
    // when it cannot be opened. Empty: the database cannot be reached.
    std::function<QSqlDatabase()> openDatabase;
    // Closes it (after a save or an upload); may be empty.
    std::function<void()> closeDatabase;
    // Asks the database server on a worker thread, on a connection of the worker's own,
    // the window answering meanwhile (db::Connection::checkInBackground()): the
    // future's result is empty once the server has taken a connection (openDatabase
    // then connects in the window's thread) or the connection is open, else the user's
    // message. Empty: nothing is asked ahead, openDatabase connects.
    std::function<QFuture<QString>()> connectDatabase;

    // The current user.
    QString userId;
    QString userLevel;
    QString officeCode;

    // Today's date (the cooperative list's windows of 15, 30 and 90 days); empty: the
    // computer's date.
    std::function<QDate()> today;
    // The bookstore's open interface; empty: hosts.json and copyprobe.ini beside the
    // program, read at each run. May throw biblio::EndpointError.
    std::function<biblio::OpenInterfaceEndpoint()> endpoint;
    // The bookstore's new-release list pages; empty: hosts.json beside the program. May
    // throw biblio::EndpointError.
    std::function<biblio::NewBooksSite()> newBooksSite;
    // The bookstore search's request log; empty: result_process.log beside the program.
    QString requestLogPath;

    // The database connection, opened; throws as openDatabase does, or
    // db::DatabaseError when there is no database.
    QSqlDatabase database() const { return db::openConnection(openDatabase); }
    // Closes the connection when the program lets the window.
    void releaseDatabase() const
    {
        if (closeDatabase)
            closeDatabase();
    }
    QDate currentDate() const { return today ? today() : QDate::currentDate(); }
    biblio::OpenInterfaceEndpoint openInterface() const
    {
        return endpoint ? endpoint() : biblio::endpointBesideProgram();
    }
    biblio::NewBooksSite newReleaseSite() const
    {
        return newBooksSite ? newBooksSite() : biblio::newBooksSiteBesideProgram();
    }
};
