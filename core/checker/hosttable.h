// Catalogue hosts, kept out of the program in hosts.json beside it:
//   { "hosts": { "<library name or shared key>": {
//         "host": "catalogue.example.org[:port]",
//         "tokens": { "name": "value" },      (optional; {TOKEN:name} in templates)
//         "allowInsecureTls": false } } }    (optional; skips certificate checks)
// A library without an entry cannot be queried: the run warns once and its
// cells get the recipe's failure text.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <map>
#include <optional>
#include <stdexcept>

namespace engine {

class HostTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HostEntry {
    QString host;  // host[:port]
    std::map<QString, QString> tokens;
    bool allowInsecureTls = false;
};

class HostTable {
public:
    HostTable() = default;
    // Throws HostTableError for a malformed table (text that is no JSON, unknown keys,
    // values of the wrong kind, bad host text). Its what() is told for the clerk who
    // edits the file, in Korean: whether the file could not be read as a table or holds
    // a wrong value, the file's name and path (source), then where and what to change:
    // the line and column where reading stopped and what belongs there, or the entry's
    // key and the value that is wrong.
    static HostTable fromJson(const QByteArray& json, const QString& source = QStringLiteral("hosts.json"));
    // The table in the file at path; an empty table when there is no file. A file
    // larger than kMaxFileBytes, or one that is not a plain file, is refused with
    // HostTableError naming it. The table keeps the path (path()), also when there
    // is no file.
    static HostTable loadFile(const QString& path);
    // As loadFile, but a file that cannot be read gives an empty table whose
    // readFailure() says why: for runs that go on without the table and say so.
    static HostTable loadFileOrFailure(const QString& path);
    // hosts.json in the program's folder, as loadFile reads it.
    static HostTable loadBesideProgram();
    // The path loadBesideProgram reads.
    static QString pathBesideProgram();
    // "파일: <that path>".
    static QString fileLineBesideProgram();
    // The end of a message that ends a run or a lookup because a request to a server
    // failed, worded the same for every server: where the server may be down or the
    // network off, a sentence saying so, then the entry to check, by its key, with the
    // server it names, and the file (empty: the one beside the program), e.g.
    // "확인할 곳: hosts.json의 "bookstore-new-releases" 항목 (서버 127.0.0.1:8080)\n파일: /…/hosts.json".
    static QString entryToCheck(const QString& key, const QString& host, bool serverMayBeDown,
                                const QString& file = {});
    // The same for the failure of a request (platform::serverMayBeDown).
    static QString entryToCheck(const QString& key, const QString& host, const std::exception& failure);
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    // The file the table was loaded from, as a full path; for a table made in the
    // program, the one beside the program.
    QString path() const;
    // "파일: <path()>", the line messages about a missing entry end with.
    QString fileLine() const;

    std::optional<HostEntry> find(const QString& key) const;
    void set(const QString& key, const HostEntry& entry) { entries_[key] = entry; }
    std::size_t size() const { return entries_.size(); }
    // Why the file could not be read (the HostTableError's text); empty when it was.
    const QString& readFailure() const { return readFailure_; }

private:
    std::map<QString, HostEntry> entries_;
    QString path_;  // empty: made in the program
    QString readFailure_;
};

} // namespace engine
