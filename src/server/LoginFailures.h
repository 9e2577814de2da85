#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <list>
#include <vector>

namespace tarvik::server {

// The budget of failed logins per network address: a sliding window of the
// last failures of each address on the steady clock (util/Clock). Once an
// address has used up its budget, its further logins are refused without
// being checked until its oldest failure in the window has aged out. Only
// the most recently failing addresses are remembered; the address that
// failed longest ago is forgotten first.
//
// dispatcher thread only, as is everything below.
class LoginFailures {
public:
    static constexpr int32_t LIMIT = 10;
    static constexpr qint64 WINDOW_MILLIS = 60000;
    static constexpr int32_t ADDRESSES = 10000;

    explicit LoginFailures(int32_t limit = LIMIT, qint64 windowMillis = WINDOW_MILLIS, int32_t addresses = ADDRESSES);

    // True while the address has `limit` failures within the window.
    bool isExhausted(const QString& address) const;
    // Counts a failure of the address now.
    void add(const QString& address);
    // The number of addresses remembered.
    qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        std::vector<qint64> times; // steady ms, oldest first, at most `limit`
        std::list<QString>::iterator age;
    };

    // The failures of the entry still within the window, as of now.
    int32_t recent(const Entry& entry, qint64 now) const;

    const int32_t limit_;
    const qint64 windowMillis_;
    const int32_t addresses_;
    QHash<QString, Entry> entries_;
    std::list<QString> byAge_; // least recently failing first
};

} // namespace tarvik::server
