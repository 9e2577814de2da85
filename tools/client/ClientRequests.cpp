/*
 * Builds the request texts of the login exchange and a hero document by filling fixed templates
 * with QString::arg, and reads replies by plain text search rather than with an XML parser:
 * attribute() looks only up to the first '>', and isReplyTo() compares only the start of the
 * reply. Both digests come from SecureHash, and an empty string is returned when it yields no
 * value.
 */
#include "client/ClientRequests.h"

#include "kelvo/util/SecureHash.h"

namespace tarvik::client {

using libs::kelvo::util::SecureHash;

const QString ClientRequests::VERSION = QStringLiteral("Version 1.06 (140112)");

QString ClientRequests::passwordHash(const QString& password)
{
    return SecureHash::createHash(password).value_or(QString());
}

QString ClientRequests::loginProof(const QString& passwordHash, const QString& sessionID)
{
    return SecureHash::createHash(passwordHash, sessionID).value_or(QString());
}

QString ClientRequests::sesinit()
{
    return QStringLiteral("<msg id=\"sesinit\"/>");
}

QString ClientRequests::usercreate(const QString& username, const QString& passwordHash)
{
    return QStringLiteral("<msg id=\"usercreate\" username=\"%1\" password=\"%2\" version=\"%3\"/>")
        .arg(username, passwordHash, VERSION);
}

QString ClientRequests::seslogin(const QString& username, const QString& proof)
{
    return QStringLiteral("<msg id=\"seslogin\" username=\"%1\" password=\"%2\" version=\"%3\"/>")
        .arg(username, proof, VERSION);
}

QString ClientRequests::hero(const QString& name, int level)
{
    QString hero = QStringLiteral("<hero name=\"%1\" level=\"%2\" gold=\"%3\" female=\"false\">")
                       .arg(name)
                       .arg(level)
                       .arg(level * 17);
    // Items are added until the text reaches 4000 characters, so the document ends a little above
    // that. Slot 4, for example, gets charges 12 % 11 = 1 and worth 148.
    for (int slot = 0; hero.size() < 4000; ++slot)
        hero += QStringLiteral("<item slot=\"%1\" kind=\"sword of the northern reaches\" charges=\"%2\" "
                               "worth=\"%3\"/>")
                    .arg(slot)
                    .arg(slot * 3 % 11)
                    .arg(slot * 37);
    return hero + QStringLiteral("</hero>");
}

std::optional<QString> ClientRequests::attribute(const QString& reply, const QString& name)
{
    // Only the reply element's own start tag: a body may hold the same names.
    qsizetype end = reply.indexOf(u'>');
    // Without any '>' the whole text is searched.
    if (end < 0)
        end = reply.size();
    // The leading space and the quote keep names apart. The key for "id" is ` id="`, which does
    // not occur inside ` sesid="`, so in <msg id="sesinit" sesid="k"/> the name "id" finds
    // "sesinit" and "sesid" finds "k".
    const QString key = u' ' + name + QStringLiteral("=\"");
    const qsizetype start = reply.indexOf(key);
    // The key must begin before the first '>', so an attribute of the same name in the body is not
    // found.
    if (start < 0 || start > end)
        return std::nullopt;
    const qsizetype from = start + key.size();
    const qsizetype close = reply.indexOf(u'"', from);
    if (close < 0)
        return std::nullopt;
    return reply.mid(from, close - from);
}

std::optional<QString> ClientRequests::replyID(const QString& reply)
{
    return attribute(reply, QStringLiteral("id"));
}

bool ClientRequests::isReplyTo(const QString& reply, const QString& id)
{
    // The closing quote makes the match exact: an id of "ses" does not match a reply that starts
    // <msg id="sesinit".
    const QString head = QStringLiteral("<msg id=\"") + id + u'"';
    return reply.startsWith(head);
}

} // namespace tarvik::client
