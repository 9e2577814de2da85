#pragma once

// The fixture of the spinner and chooser tests: a 60 x 60 skin of 20 x 20
// cells and readers of what a frame shows.

#include "WidgetTesting.h"

#include <QSet>

namespace kelvo_test {

constexpr int kWidth = 120;

class FieldTest : public WidgetTest {
protected:
    // A 60 x 60 skin: cells 20 x 20.
    template <typename Field>
    std::unique_ptr<Field> field()
    {
        auto made = std::make_unique<Field>(skin(cellSkin(3, 3, 20, 20)), 0, 0, kWidth, &actions);
        made->setEnabled(true);
        made->setActionCommand(QStringLiteral("step"));
        return made;
    }
    // The skin rows the left and right arrows are drawn from.
    std::pair<int, int> arrowRows(gfx::Animation& node)
    {
        const QImage shown = render(node, kWidth, 20);
        return {(qGreen(shown.pixel(10, 19)) - 40) / 50, (qGreen(shown.pixel(kWidth - 10, 19)) - 40) / 50};
    }
    static void press(gfx::Animation& node, int code)
    {
        auto event = key(code);
        node.processKeyEvent(event);
    }
    static void mouseAt(gfx::Animation& node, int id, int x)
    {
        auto event = mouse(id, x, 10);
        node.processMouseEvent(event);
    }
    // Colours found in the text rectangle that are not skin.
    static QSet<QRgb> textColours(const QImage& shown)
    {
        QSet<QRgb> found;
        for (int x = 20; x < kWidth - 20; ++x)
            for (int y = 0; y < 20; ++y)
                if (qAlpha(shown.pixel(x, y)) == 255 && qRed(shown.pixel(x, y)) != 90)
                    found.insert(shown.pixel(x, y));
        return found;
    }
};

} // namespace kelvo_test
