// The one way a checker thread reaches its search window. A checker never
// touches a widget: it calls these methods from its own thread, and the
// window's implementation carries each read out on the user-interface thread
// and waits for it (a blocking queued call), while reports are queued and
// carried out in order without waiting; a read sees every report made before
// it. Unit tests use FakeCheckerHost.
//
// Window gone: once the window is closed every call throws HostGone; the
// checker then ends at once without touching anything else. Calls never
// return stale or default data in place of throwing.
//
// Rows are grid rows counted with the header row (row 0); columns are logical
// grid columns (0..12 book data, 2 the ISBN cell, 13 and up result columns).
// Colours are in the $00BBGGRR form.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class CookieJar;
}

namespace engine {

class HostGone : public std::exception {
public:
    const char* what() const noexcept override { return "the search window is gone"; }
};

class CheckerHost {
public:
    enum class Caption {
        Rows,   // Label1: "<row>   /   <rows>"
        Passes  // Label3: the pass caption
    };

    virtual ~CheckerHost() = default;

    // --- start and end of a run --------------------------------------------------
    // Start step: disables the start controls, enables pause and stop, shows
    // the pass caption.
    virtual void beginRun() = 0;
    // End step: hides the pause notice, enables the start controls, disables
    // pause, restart and stop and hides the pass caption. Called on every way
    // out of a run while the window exists.
    virtual void endRun() = 0;

    // --- the job -------------------------------------------------------------------
    // What the window holds now: the user may edit cells and change the search
    // option while a run goes on, and the run sees it. The rows and passes of a
    // run are no part of this: they are handed to the checker when it is made.
    virtual int rowCount() = 0;    // grid RowCount, header row included
    virtual QString cellText(int row, int column) = 0;
    // First column from 13 on whose header (row 0) equals library exactly; -1 when none.
    virtual int resultColumnOf(const QString& library) = 0;
    virtual int chosenCount() = 0;                 // items of the chosen-library list
    virtual QString chosenText(int index) = 0;     // an item's text (a library name)
    virtual bool chosenChecked(int index) = 0;     // its tick
    virtual int searchOption() = 0;  // SearchOpt item index 0..4 (public libraries)

    // What a checker reads for one row, taken in one call: the row's book cells
    // and the chosen-library list with each library's result column and cell.
    struct RowInputs {
        struct Library {
            QString name;
            bool checked = false;
            int column = -1;  // resultColumnOf(name)
            QString cell;     // the row's text in that column
        };
        QStringList books;  // columns 0 .. bookColumns - 1
        std::vector<Library> chosen;
        int rowCount = 0;   // the grid's rows at the read, as rowCount()
    };
    // The default gathers it with the single calls above; a window answers it at once.
    virtual RowInputs readRow(int row, int bookColumns)
    {
        RowInputs in;
        in.rowCount = rowCount();
        for (int c = 0; c < bookColumns; ++c)
            in.books << cellText(row, c);
        const int items = chosenCount();
        for (int i = 0; i < items; ++i) {
            RowInputs::Library library;
            library.name = chosenText(i);
            library.checked = chosenChecked(i);
            library.column = resultColumnOf(library.name);
            if (library.column >= 0)
                library.cell = cellText(row, library.column);
            in.chosen.push_back(std::move(library));
        }
        return in;
    }

    // --- reports -------------------------------------------------------------------
    // Edit1: what the checker is searching now.
    virtual void setStatus(const QString& text) = 0;
    // Sets a result cell's text and its font colour together.
    virtual void writeResult(int row, int column, const QString& text, std::uint32_t colour) = 0;
    virtual void setRowColour(int row, std::uint32_t colour) = 0;
    // Makes row the grid's current row and scrolls to it.
    virtual void setCurrentRow(int row) = 0;
    virtual void setGauge(int progress) = 0;  // Gauge1 progress
    virtual void setCaption(Caption caption, const QString& text) = 0;  // repainted at once
    virtual void log(const QString& line) = 0;  // one line added to the notepad (Memo3)
    // A notice for the user that must not wait for an answer (the run goes on);
    // details: what the message leaves out (a long list it counts), shown where the
    // user can scroll through it and copy it; may be empty.
    virtual void warn(const QString& message, const QString& details) = 0;

    // --- hidden browsers -------------------------------------------------------------
    // The window's hidden browsers EmbeddedWB1..EmbeddedWB3.
    enum class Browser { WB1 = 1, WB2 = 2, WB3 = 3 };
    // Navigates the browser (POST when postData is not empty) and waits until that very
    // navigation's page is complete, at most timeoutMs and never past a stop. Returns the
    // page's HTML, or nullopt on time-out, stop or failure (the site block's failure).
    virtual std::optional<QString> browserFetch(Browser, const QString& url, const QByteArray& postData,
                                                int timeoutMs)
    {
        (void)url;
        (void)postData;
        (void)timeoutMs;
        return std::nullopt;
    }
    // Why the last browserFetch of the calling checker on this browser came back
    // without a page when it did not simply run out of time (a refused certificate,
    // a failed load): "" otherwise.
    virtual QString browserFailure(Browser) { return {}; }
    // Leaves the browser's page for about:blank.
    virtual void browserReset(Browser) {}

    // --- connection and diagnostics ----------------------------------------------------
    // Whether the computer is offline now (the window's connectivity probe).
    virtual bool isOffline() { return false; }
    // The offline notice: the pause notice reads the offline caption, the run is
    // paused, and the window re-checks the connection and restarts the run by itself
    // once it is back. Returns when the notice is in force (the pause takes effect at
    // the checker's next checkpoint).
    virtual void offlineNotice() {}
    // Label5: a diagnostic caption written by a site block.
    virtual void setDiagnostic(const QString& text) { (void)text; }

    // --- the window's cookie store -------------------------------------------------------
    // Cookies that live as long as the window: the host object lives with it.
    // Used by the checker thread directly (one run at a time per window).
    virtual platform::CookieJar& cookieStore();

private:
    std::once_flag cookieStoreMade_;
    std::shared_ptr<platform::CookieJar> cookieStore_;
};

} // namespace engine
