#pragma once

#include "kelvo/gfx/Animation.h"

#include <QString>
#include <QStringList>

#include <ostream>

// Points in failure messages as (x, y).
namespace libs::kelvo::gfx {
inline void PrintTo(const Point& point, std::ostream* out)
{
    *out << "(" << point.x << ", " << point.y << ")";
}
} // namespace libs::kelvo::gfx

namespace kelvo_test {

// A scene node that draws nothing and notes what reached it: input handled,
// and the one-argument flag setters that subclasses may override.
class TestNode : public libs::kelvo::gfx::Animation {
public:
    using Animation::Animation;
    using Animation::setEnabled;
    using Animation::setVisible;

    void update(QPainter*, libs::kelvo::gfx::Sequencer*) override {}
    void handleKeyEvent(libs::kelvo::gfx::KeyEvent&) override { log(QStringLiteral("key")); }
    void handleMouseEvent(libs::kelvo::gfx::MouseEvent&) override { log(QStringLiteral("mouse")); }
    void handleFocusEvent(libs::kelvo::gfx::FocusEvent&) override { log(QStringLiteral("focus")); }

    void setVisible(bool visible) override
    {
        log(QStringLiteral("visible"));
        Animation::setVisible(visible);
    }
    void setEnabled(bool enabled) override
    {
        log(QStringLiteral("enabled"));
        Animation::setEnabled(enabled);
    }

    // Where the notes go; several nodes may share one list.
    QStringList* notes = nullptr;

private:
    void log(const QString& what)
    {
        if (notes != nullptr)
            notes->append(getName().value_or(QStringLiteral("null")) + u':' + what);
    }
};

} // namespace kelvo_test
