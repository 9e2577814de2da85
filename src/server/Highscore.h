#pragma once

#include <QString>

#include <cstdint>

namespace tarvik::server {

// One entry of the highscore table: a plain value.
class Highscore {
public:
    Highscore(QString userID, QString name, int32_t value, bool female, bool level20);

    const QString& getUserID() const { return userID_; }
    const QString& getName() const { return name_; }
    int32_t getValue() const { return value_; }
    bool isFemale() const { return female_; }
    bool isLevel20() const { return level20_; }

    // The entry's element, attribute values escaped as the document writer
    // escapes them, without a line end.
    QString toString() const;

private:
    QString userID_;
    QString name_;
    int32_t value_;
    bool female_;
    bool level20_;
};

} // namespace tarvik::server
