#include "core/stores/isbnsearch.h"

#include "core/net/failuretext.h"
#include "core/system/workerstop.h"

#include <QThread>

#include <optional>

namespace stores {

namespace {

// Why a store lookup ended the search, Korean first, and the store's hosts.json entry.
QString lookupFailure(const IsbnStep& step, const std::exception& e)
{
    const StorePane& pane = storePane(step.pane);
    return QStringLiteral("%1\n\n%2 검색 페이지를 받지 못해 검색을 멈췄습니다.\n%3")
        .arg(platform::describeFailure(e), QString::fromUtf8(pane.store),
             engine::HostTable::entryToCheck(QString::fromLatin1(pane.hostKey), step.host.host, e));
}

} // namespace

// One lookup on its worker: what it needs and what it brings back. Shared with the
// worker, so a worker that outlives the search still has it.
struct IsbnSearch::Lookup {
    IsbnStep step;
    QString isbn;
    LookupLimits limits;
    std::atomic<bool> cancel{false};
    QString address;
    std::optional<QString> failure;
};

IsbnSearch::IsbnSearch(Tab tab, std::map<int, engine::HostEntry> hosts, QString isbn, LookupLimits limits,
                       QObject* parent)
    : QObject(parent), tab_(tab), hosts_(std::move(hosts)), isbn_(std::move(isbn)), limits_(limits)
{
}

IsbnSearch::~IsbnSearch() { stop(); }

void IsbnSearch::start()
{
    if (running_)
        return;
    running_ = true;
    try {
        steps_ = isbnSteps(tab_, hosts_, isbn_);
    } catch (const std::exception& e) {
        finish(platform::describeFailure(e));
        return;
    }
    next_ = 0;
    openNextPanes();
}

void IsbnSearch::openNextPanes()
{
    while (running_ && next_ < steps_.size()) {
        const IsbnStep& step = steps_.at(next_++);
        if (step.route != IsbnRoute::Direct) {
            startLookup(step);
            return;
        }
        emit pageReady(step.pane, step.address);
    }
    if (running_)
        finish(QString());
}

void IsbnSearch::startLookup(const IsbnStep& step)
{
    auto job = std::make_shared<Lookup>();
    job->step = step;
    job->isbn = isbn_;
    job->limits = limits_;
    job_ = job;
    lookup_ = QThread::create([job] {
        try {
            job->address = lookUp(storePane(job->step.pane), job->step.host, job->isbn, job->limits,
                                  [job] { return job->cancel.load(); });
        } catch (const std::exception& e) {
            job->failure = lookupFailure(job->step, e);
        }
    });
    lookup_->setObjectName(QStringLiteral("store lookup"));
    connect(lookup_, &QThread::finished, this, &IsbnSearch::lookupDone);
    lookup_->start();
}

void IsbnSearch::lookupDone()
{
    const std::shared_ptr<Lookup> job = job_;
    dropLookup();
    if (!running_ || !job)
        return;
    if (job->failure) {
        finish(*job->failure);
        return;
    }
    emit pageReady(job->step.pane, job->address);
    openNextPanes();
}

void IsbnSearch::finish(const QString& failure)
{
    running_ = false;
    emit ended(failure);
}

void IsbnSearch::stop()
{
    running_ = false;
    if (job_)
        job_->cancel = true;
    dropLookup();
}

void IsbnSearch::dropLookup()
{
    job_.reset();
    if (!lookup_)
        return;
    QThread* thread = lookup_;
    lookup_ = nullptr;
    thread->disconnect(this);
    // Its cancel flag is set already; a lookup still in its request after the wait
    // keeps its own job.
    platform::stopWorker(*thread, {});
}

} // namespace stores
