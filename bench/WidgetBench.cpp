// Redrawing a window of 200 widgets (50 each of buttons, check boxes with
// titles, spinners and choosers, all with text) through the sequencer,
// against a bare QPainter loop that draws the same skin slices and the same
// texts (with the same shadow passes, a shadowed text shaped once and its
// glyph runs drawn six times, the fastest plain way) into the same image.
// Two cases:
//   every widget repaints (each is marked dirty before the frame): the cost of
//     the cached-picture cycle (clear, paint into the buffer, draw the buffer)
//     and the scene walk beyond the drawing itself;
//   a steady frame (nothing changed): each widget draws its cached picture,
//     against a bare loop drawing 200 pictures made the same way beforehand.
// Figures are frames per second, so a ratio of 1 means no overhead.
#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/CheckBoxAnimation.h"
#include "kelvo/animations/SelectionFieldAnimation.h"
#include "kelvo/animations/ValueFieldAnimation.h"
#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/FontManager.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/util/Debugger.h"
#include "support/Figures.h"

#include <QApplication>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextLayout>

#include <chrono>
#include <memory>
#include <vector>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PER_KIND = 50;
constexpr int CELL_W = 16;
constexpr int CELL_H = 28;
constexpr int WIDGET_W = 180;
constexpr int COLUMNS = 5;
constexpr int ROWS = 4 * PER_KIND / COLUMNS;
// Every widget lies inside the window: one outside it would cost the bare
// loop nothing (its pixels are clipped away) while its widget still repaints.
constexpr int WIDTH = 8 + COLUMNS * (WIDGET_W + 24);
constexpr int HEIGHT = 8 + ROWS * (CELL_H + 8);

class Root : public Animation {
public:
    void update(QPainter*, Sequencer*) override {}
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}
};

// A columns x rows skin of CELL_W x CELL_H cells, each a gradient of its own.
Image skin(int columns, int rows, int cellWidth)
{
    auto image = ImageManager::createImage(columns * cellWidth, rows * CELL_H);
    QPainter painter(image.get());
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            QLinearGradient fill(0, row * CELL_H, 0, (row + 1) * CELL_H);
            fill.setColorAt(0, QColor::fromHsv(40 * column + 90 * row, 160, 230));
            fill.setColorAt(1, QColor::fromHsv(40 * column + 90 * row, 200, 120));
            painter.fillRect(column * cellWidth, row * CELL_H, cellWidth, CELL_H, fill);
        }
    return image;
}

// What the bare loop draws for one widget: its slices and its text.
struct Plain {
    const QImage* skin;
    QPoint at;
    bool threeSlice; // else the whole first column (a check box)
    int row;         // the state row of the pieces
    int middleRow;   // the state row of the middle tiles
    QString text;
    QFont font;
    QColor color;
    bool shadow;
    QRect textBox; // in window coordinates
    int textX;     // the text's origin inside textBox
    int textY;
};

void drawPlain(QPainter& painter, const std::vector<Plain>& widgets)
{
    for (const Plain& w : widgets) {
        const QImage& image = *w.skin;
        if (w.threeSlice) {
            const int cw = image.width() / 3;
            painter.drawImage(w.at, image, QRect(0, w.row * CELL_H, cw, CELL_H));
            painter.drawImage(w.at + QPoint(WIDGET_W - cw, 0), image, QRect(2 * cw, w.row * CELL_H, cw, CELL_H));
            const int middle = WIDGET_W - 2 * cw;
            int x = cw;
            for (; x + cw <= cw + middle; x += cw)
                painter.drawImage(w.at + QPoint(x, 0), image, QRect(cw, w.middleRow * CELL_H, cw, CELL_H));
            if (middle % cw != 0)
                painter.drawImage(w.at + QPoint(x, 0), image, QRect(cw, w.middleRow * CELL_H, middle % cw, CELL_H));
        } else {
            painter.drawImage(w.at, image, QRect(0, w.row * CELL_H, image.width(), CELL_H));
        }
        painter.save();
        painter.setClipRect(w.textBox);
        painter.translate(w.textBox.topLeft());
        painter.setFont(w.font);
        const int x = w.textX;
        const int y = w.textY;
        if (w.shadow) {
            QTextLayout layout(w.text, w.font, painter.device());
            layout.beginLayout();
            const QTextLine line = layout.createLine();
            layout.endLayout();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            const auto at = [&](int px, int py) {
                for (const QGlyphRun& run : runs)
                    painter.drawGlyphRun(QPointF(px, py - line.ascent()), run);
            };
            painter.setPen(QColor(0, 0, 0));
            at(x + 1, y + 1);
            painter.setPen(QColor(0, 0, 0, 127));
            at(x - 1, y - 1);
            at(x + 1, y - 1);
            at(x - 1, y + 1);
            at(x + 1, y + 2);
            painter.setPen(w.color);
            at(x, y);
        } else {
            painter.setPen(w.color);
            painter.drawText(x, y, w.text);
        }
        painter.restore();
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;
    libs::kelvo::util::Debugger::setBasePath(folder.path());
    ImageManager::saveImage(skin(3, 3, CELL_W), QStringLiteral("button.png"));
    ImageManager::saveImage(skin(1, 4, CELL_H), QStringLiteral("check.png"));
    ImageManager::saveImage(skin(3, 3, CELL_W), QStringLiteral("field.png"));

    Sequencer sequencer(WIDTH, HEIGHT);
    Root root;
    root.setBounds(0, 0, WIDTH, HEIGHT);
    root.setVisible(true);
    std::vector<std::unique_ptr<Animation>> widgets;
    std::vector<Plain> plain;
    const auto place = [&](std::unique_ptr<Animation> widget) {
        const int index = static_cast<int>(widgets.size());
        widget->setLocation(8 + (index % COLUMNS) * (WIDGET_W + 24), 8 + (index / COLUMNS) * (CELL_H + 8));
        widget->setEnabled(true);
        widget->setVisible(true);
        root.addChild(widget.get());
        widgets.push_back(std::move(widget));
        return widgets.back().get();
    };
    const auto textAt = [](const QFont& font, const QString& text, const QRect& box, int extra) {
        return QPoint((box.width() - FontManager::getStringWidth(font, text)) / 2,
                      (box.height() - FontManager::getMaxHeight(font) - extra) / 2 + FontManager::getAscent(font));
    };
    for (int i = 0; i < PER_KIND; ++i) {
        const QString caption = QStringLiteral("Button %1").arg(i);
        auto* button = static_cast<ButtonAnimation*>(
            place(std::make_unique<ButtonAnimation>(QStringLiteral("button.png"), 0, 0, WIDGET_W, nullptr)));
        button->setText(caption);
        const QRect box(button->getX(), button->getY(), WIDGET_W, CELL_H);
        const QPoint t = textAt(button->getFont(), caption, box, 0);
        plain.push_back({ImageManager::loadManagedImage(QStringLiteral("button.png")).get(), box.topLeft(), true, 1, 1,
                         caption, button->getFont(), button->getColor(), true, box, t.x(), t.y()});

        const QString title = QStringLiteral("Option %1").arg(i);
        auto* box2 = static_cast<CheckBoxAnimation*>(
            place(std::make_unique<CheckBoxAnimation>(QStringLiteral("check.png"), 0, 0, WIDGET_W, nullptr)));
        box2->setTitle(title);
        const QRect titleBox(box2->getX() + CELL_H, box2->getY(), WIDGET_W - CELL_H, CELL_H);
        const int titleY = (CELL_H - FontManager::getMaxHeight(box2->getFont())) / 2
            + FontManager::getAscent(box2->getFont());
        plain.push_back({ImageManager::loadManagedImage(QStringLiteral("check.png")).get(),
                         QPoint(box2->getX(), box2->getY()), false, 2, 2, title, box2->getFont(), box2->getColor(),
                         true, titleBox, 1, titleY});

        auto* spinner = static_cast<ValueFieldAnimation*>(
            place(std::make_unique<ValueFieldAnimation>(QStringLiteral("field.png"), 0, 0, WIDGET_W, nullptr)));
        spinner->setRange(0, 100);
        spinner->setValue(i);
        const QRect valueBox(spinner->getX() + CELL_H, spinner->getY(), WIDGET_W - 2 * CELL_H, CELL_H);
        const QPoint v = textAt(spinner->getFont(), QString::number(i), valueBox, 1);
        plain.push_back({ImageManager::loadManagedImage(QStringLiteral("field.png")).get(),
                         QPoint(spinner->getX(), spinner->getY()), true, 1, 0, QString::number(i), spinner->getFont(),
                         spinner->getColor(), false, valueBox, v.x(), v.y()});

        const QString choice = QStringLiteral("Choice %1").arg(i);
        auto* chooser = static_cast<SelectionFieldAnimation*>(
            place(std::make_unique<SelectionFieldAnimation>(QStringLiteral("field.png"), 0, 0, WIDGET_W, nullptr)));
        chooser->setTitle(choice);
        const QRect choiceBox(chooser->getX() + CELL_H, chooser->getY(), WIDGET_W - 2 * CELL_H, CELL_H);
        const QPoint c = textAt(chooser->getFont(), choice, choiceBox, 1);
        plain.push_back({ImageManager::loadManagedImage(QStringLiteral("field.png")).get(),
                         QPoint(chooser->getX(), chooser->getY()), true, 1, 0, choice, chooser->getFont(),
                         chooser->getColor(), false, choiceBox, c.x(), c.y()});
    }
    sequencer.setRoot(&root);
    sequencer.setFillColor(QColor(Qt::black));

    QImage target(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    const auto seconds = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto bare = [&] {
        const auto start = Clock::now();
        QPainter painter(&target);
        painter.fillRect(0, 0, WIDTH, HEIGHT, Qt::black);
        ImageManager::setMaxGraphicsQuality(&painter);
        drawPlain(painter, plain);
        painter.end();
        return seconds(start);
    };
    // A steady frame done plainly: each widget's drawing made once into a
    // picture of its own, then the 200 pictures drawn.
    std::vector<std::pair<QPoint, QImage>> pictures;
    for (const Plain& w : plain) {
        QImage picture(WIDGET_W, CELL_H, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        ImageManager::setMaxGraphicsQuality(&painter);
        painter.translate(-w.at);
        drawPlain(painter, {w});
        painter.end();
        pictures.emplace_back(w.at, std::move(picture));
    }
    const auto barePictures = [&] {
        const auto start = Clock::now();
        QPainter painter(&target);
        painter.fillRect(0, 0, WIDTH, HEIGHT, Qt::black);
        ImageManager::setMaxGraphicsQuality(&painter);
        for (const auto& [at, picture] : pictures)
            painter.drawImage(at, picture);
        painter.end();
        return seconds(start);
    };
    const auto pass = [&](bool repaint) {
        if (repaint)
            for (auto& widget : widgets)
                widget->setEnabled(true); // marks the widget dirty
        const auto start = Clock::now();
        QPainter painter(&target);
        sequencer.runPass(&painter);
        painter.end();
        return seconds(start);
    };

    std::vector<double> viaPainter, viaPictures, repainted, steady;
    for (int round = 0; round < 23; ++round) {
        const double b = bare();
        const double p = barePictures();
        const double r = pass(true);
        const double s = pass(false);
        if (round >= 3) { // the first rounds warm the caches and make the buffers
            viaPainter.push_back(b);
            viaPictures.push_back(p);
            repainted.push_back(r);
            steady.push_back(s);
        }
    }
    const double painterRate = 1 / kelvo_bench::quantile(viaPainter, 0.5);
    const double picturesRate = 1 / kelvo_bench::quantile(viaPictures, 0.5);
    kelvo_bench::figure("bare_qpainter_200_widget_slices_and_texts", painterRate, "frames/s");
    kelvo_bench::figure("bare_qpainter_200_cached_pictures", picturesRate, "frames/s");
    kelvo_bench::figure("widget_window_200_all_repainted", 1 / kelvo_bench::quantile(repainted, 0.5), "frames/s",
                        "bare_qpainter_200_widget_slices_and_texts", painterRate);
    kelvo_bench::figure("widget_window_200_steady", 1 / kelvo_bench::quantile(steady, 0.5), "frames/s",
                        "bare_qpainter_200_cached_pictures", picturesRate);
    return 0;
}
