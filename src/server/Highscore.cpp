/*
 * Holds one highscore entry and renders it as a self-closing "highscore" element, escaping the
 * user id and name through XMLTree::addEntities; createScoreList reads these attributes back.
 */
#include "server/Highscore.h"

#include "kelvo/xml/XMLTree.h"

namespace tarvik::server {

using libs::kelvo::xml::XMLTree;

Highscore::Highscore(QString userID, QString name, int32_t value, bool female, bool level20)
    : userID_(std::move(userID))
    , name_(std::move(name))
    , value_(value)
    , female_(female)
    , level20_(level20)
{}

QString Highscore::toString() const
{
    // The two flags are written as "true" or "false".
    const auto truth = [](bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("<highscore userid=\"") + XMLTree::addEntities(userID_) + QStringLiteral("\" name=\"")
        + XMLTree::addEntities(name_) + QStringLiteral("\" value=\"") + QString::number(value_)
        + QStringLiteral("\" female=\"") + truth(female_) + QStringLiteral("\" level20=\"") + truth(level20_)
        + QStringLiteral("\"/>");
}

} // namespace tarvik::server
