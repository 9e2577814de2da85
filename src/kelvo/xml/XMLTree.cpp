#include "kelvo/xml/XMLTree.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/Decimal.h"

#include <array>
#include <cstdint>

namespace libs::kelvo::xml {

using util::Debugger;

namespace {

// Characters below 128 that addEntities replaces by a named entity.
constexpr std::array<bool, 128> ESCAPED = [] {
    std::array<bool, 128> table{};
    table[u'"'] = table[u'&'] = table[u'<'] = table[u'>'] = table[u'='] = true;
    return table;
}();

inline bool needsEntity(char16_t c)
{
    return c >= 128 || ESCAPED[c];
}

void appendEntity(QString& out, char16_t c)
{
    switch (c) {
    case u'"': out.append(u"&quot;"); return;
    case u'&': out.append(u"&amp;"); return;
    case u'<': out.append(u"&lt;"); return;
    case u'>': out.append(u"&gt;"); return;
    case u'=': out.append(u"&equal;"); return;
    default: break;
    }
    // "&#" + decimal code + ";", at most 8 characters.
    char16_t buffer[8];
    char16_t* end = buffer + 8;
    char16_t* p = end;
    *--p = u';';
    unsigned code = c;
    do {
        *--p = char16_t(u'0' + code % 10);
        code /= 10;
    } while (code != 0);
    *--p = u'#';
    *--p = u'&';
    out.append(reinterpret_cast<const QChar*>(p), end - p);
}

std::optional<QString> failEntities(QStringView text)
{
    Debugger::println(QStringLiteral("XMLTree.parseEntities failed to parse:\n") + text.toString(), Debugger::ERROR);
    return std::nullopt;
}

// Resolves the entity between '&' and ';' (both excluded); appends its
// character, or nothing for an unknown name. False when it is malformed.
bool appendResolved(QString& out, QStringView entity)
{
    if (!entity.isEmpty() && entity.front() == u'#') {
        const auto code = util::Decimal::parseInt(entity.mid(1));
        if (!code)
            return false;
        out.append(QChar(char16_t(uint32_t(*code) & 0xFFFF)));
        return true;
    }
    if (entity == u"quot")
        out.append(u'"');
    else if (entity == u"amp")
        out.append(u'&');
    else if (entity == u"lt")
        out.append(u'<');
    else if (entity == u"gt")
        out.append(u'>');
    else if (entity == u"equal")
        out.append(u'=');
    return true;
}

} // namespace

QString XMLTree::addEntities(const QString& text)
{
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    const char16_t* p = begin;
    while (p != end && !needsEntity(*p))
        ++p;
    if (p == end)
        return text; // nothing to escape: share, do not copy

    QString out;
    out.reserve(text.size() + text.size() / 8 + 16);
    const char16_t* run = begin;
    for (; p != end; ++p) {
        if (!needsEntity(*p))
            continue;
        out.append(reinterpret_cast<const QChar*>(run), p - run);
        appendEntity(out, *p);
        run = p + 1;
    }
    out.append(reinterpret_cast<const QChar*>(run), end - run);
    return out;
}

std::optional<QString> XMLTree::parseEntities(const QString& text)
{
    if (!text.contains(u'&'))
        return text; // nothing to resolve: share, do not copy
    return parseEntities(QStringView(text));
}

std::optional<QString> XMLTree::parseEntities(QStringView text)
{
    qsizetype amp = text.indexOf(u'&');
    if (amp < 0)
        return text.toString();

    QString out;
    out.reserve(text.size());
    qsizetype run = 0;
    while (amp >= 0) {
        out.append(text.mid(run, amp - run));
        // The first ';' anywhere after the '&' ends the entity, however far.
        const qsizetype semicolon = text.indexOf(u';', amp + 1);
        if (semicolon < 0 || !appendResolved(out, text.mid(amp + 1, semicolon - amp - 1)))
            return failEntities(text);
        run = semicolon + 1;
        amp = text.indexOf(u'&', run);
    }
    out.append(text.mid(run));
    return out;
}

} // namespace libs::kelvo::xml
