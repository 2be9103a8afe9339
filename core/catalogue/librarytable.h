// The fixed table of libraries the duplicate-holdings search offers, in three groups.
// Its names are the keys shared by the picker, the chosen-library list, the result
// column headers and the checkers' site recipes, so every character counts.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

namespace catalogue {

enum class LibraryGroup { DomesticUniversity = 0, Public = 1, OverseasUniversity = 2 };

class LibraryTable {
public:
    // The table compiled into the program; loaded and checked on first use.
    // A broken built-in table is a build defect and aborts with a message.
    static const LibraryTable& builtIn();

    // Parses and checks a table document. On failure returns nullopt and sets *error.
    static std::optional<LibraryTable> fromJson(const QByteArray& json, QString* error);

    // All names in table order (domestic, public, overseas).
    const QStringList& names() const { return all_; }
    int count() const { return all_.size(); }
    QStringList names(LibraryGroup group) const;
    // The group holding this exact name, or nullopt.
    std::optional<LibraryGroup> groupOf(const QString& name) const;
    // Caption of the group's button and of the chosen-list tab: "국내대학도서관",
    // "공공도서관", "해외대학도서관".
    QString caption(LibraryGroup group) const;
    // Group whose caption equals the text, or nullopt.
    std::optional<LibraryGroup> groupByCaption(const QString& caption) const;

    // The hint shown beside a name: which book fields the catalogue is searched by.
    // University libraries always search by ISBN; a public library's kind follows
    // the first substring rule its name matches.
    QString keywordKind(LibraryGroup group, const QString& name) const;

    static constexpr int kExpectedCounts[3] = {259, 609, 20};

private:
    struct Rule {
        QStringList contains;
        QString kind;
    };
    QStringList all_;
    QVector<int> groupStart_;   // index of each group's first name in all_
    QVector<int> groupCount_;
    QStringList captions_;
    QString universityKind_;
    QVector<Rule> publicRules_;
    QString publicDefault_;
};

} // namespace catalogue
