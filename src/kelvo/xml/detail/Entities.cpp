#include "Entities.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/Decimal.h"
#include "kelvo/util/LineBudget.h"
#include "kelvo/util/LogText.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace libs::kelvo::xml::detail {

using util::Debugger;
using util::LogText;

namespace {

// Failure reports written in a second at most.
constexpr int32_t FAILURES_PER_SECOND = 10;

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

// The character of the entity between '&' and ';' (both excluded), or
// nothing for an unknown name; false when it is malformed.
bool resolveEntity(QStringView entity, char16_t*& out)
{
    if (!entity.isEmpty() && entity.front() == u'#') {
        const auto code = util::Decimal::parseInt(entity.mid(1));
        if (!code)
            return false;
        *out++ = char16_t(uint32_t(*code) & 0xFFFF);
        return true;
    }
    if (entity == u"quot")
        *out++ = u'"';
    else if (entity == u"amp")
        *out++ = u'&';
    else if (entity == u"lt")
        *out++ = u'<';
    else if (entity == u"gt")
        *out++ = u'>';
    else if (entity == u"equal")
        *out++ = u'=';
    return true;
}

} // namespace

QString Entities::add(const QString& text)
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
    append(out, text);
    return out;
}

void Entities::append(QString& out, QStringView text)
{
    const char16_t* const end = text.utf16() + text.size();
    const char16_t* run = text.utf16();
    for (const char16_t* p = run; p != end; ++p) {
        if (!needsEntity(*p))
            continue;
        out.append(reinterpret_cast<const QChar*>(run), p - run);
        appendEntity(out, *p);
        run = p + 1;
    }
    out.append(reinterpret_cast<const QChar*>(run), end - run);
}

std::optional<QString> Entities::parse(const QString& text)
{
    if (!text.contains(u'&'))
        return text; // nothing to resolve: share, do not copy
    return parse(QStringView(text));
}

std::optional<QString> Entities::parse(QStringView text, QStringView owner)
{
    QString out(text.size(), Qt::Uninitialized);
    const qsizetype size = resolve(text, reinterpret_cast<char16_t*>(out.data()));
    if (size < 0)
        return fail(text, owner);
    out.truncate(size);
    if (size < text.size() / 2)
        out.squeeze(); // a long text of entities leaves much room behind
    return out;
}

qsizetype Entities::resolve(QStringView text, char16_t* out)
{
    const char16_t* const end = text.utf16() + text.size();
    const char16_t* p = text.utf16();
    char16_t* const start = out;
    for (;;) {
        const char16_t* const amp = std::find(p, end, u'&');
        out = std::copy(p, amp, out);
        if (amp == end)
            return out - start;
        // The first ';' anywhere after the '&' ends the entity, however far.
        const char16_t* const semicolon = std::find(amp + 1, end, u';');
        if (semicolon == end || !resolveEntity(QStringView(amp + 1, semicolon), out))
            return -1;
        p = semicolon + 1;
    }
}

// The text may be anything a client sent, up to a whole message: the report
// shows the start of it on a line of its own that begins with a blank, and
// the reports of a flood of such texts are cut down to a few a second.
std::optional<QString> Entities::fail(QStringView text, QStringView owner)
{
    // Never destroyed: an I/O thread may report while the process ends.
    static util::LineBudget* const reports =
        new util::LineBudget(FAILURES_PER_SECOND, QStringLiteral("XMLTree.parseEntities: %1 more failures left out"));
    reports->println(
        [&] {
            return QStringLiteral("XMLTree.parseEntities failed to parse:\n ")
                + (LogText::isSecret(owner) || LogText::namesSecret(text) ? LogText::MASK : LogText::excerpt(text));
        },
        Debugger::ERROR);
    return std::nullopt;
}

} // namespace libs::kelvo::xml::detail
