// A column of texts kept compactly for long lists: the characters of all its texts in one
// buffer and each text's place in it, so that a cell costs its characters and eight bytes
// instead of a string object of its own, and a whole column is freed at once.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace platform {

class TextColumn {
public:
    int size() const { return int(spans_.size()); }
    bool empty() const { return spans_.empty(); }
    QString at(int i) const;
    bool isEmptyAt(int i) const { return spans_[size_t(i)].length == 0; }
    // True when any text is not empty.
    bool anyText() const;

    // Texts past the old size are empty.
    void resize(int rows);
    void reserve(int rows, qsizetype characters);
    void set(int i, QStringView text);
    // Puts the texts in a new order: text i becomes the former text order[i].
    void permute(const std::vector<int>& order);
    // Gives back the room kept for growth.
    void squeeze();

    // Memory the column takes, in bytes.
    std::int64_t bytes() const;

private:
    struct Span {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };
    void compact();

    std::vector<char16_t> chars_;
    std::vector<Span> spans_;
    std::size_t unused_ = 0;  // characters no text refers to any more
};

} // namespace platform
