#pragma once

// Skins drawn by code for the widget gallery: a teal button, an amber check
// box, slate value fields with arrows, a midnight label panel, an inset text
// field, slim scroll bars and a framed window. Each is saved under the
// Debugger's base path and named by its file.

#include "kelvo/gfx/ImageManager.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace kelvo_test {

struct GallerySkins {
    QString button;
    QString checkBox;
    QString field;
    QString panel;
    QString textField;
    QString scrollBar;
    QString window;

    // Draws every skin and saves it under the base path.
    static GallerySkins make()
    {
        using libs::kelvo::gfx::ImageManager;
        GallerySkins skins{QStringLiteral("gallery-button.png"),     QStringLiteral("gallery-check.png"),
                           QStringLiteral("gallery-field.png"),      QStringLiteral("gallery-panel.png"),
                           QStringLiteral("gallery-text-field.png"), QStringLiteral("gallery-scroll-bar.png"),
                           QStringLiteral("gallery-window.png")};
        ImageManager::saveImage(buttonSkin(), skins.button);
        ImageManager::saveImage(checkBoxSkin(), skins.checkBox);
        ImageManager::saveImage(fieldSkin(), skins.field);
        ImageManager::saveImage(panelSkin(), skins.panel);
        ImageManager::saveImage(textFieldSkin(), skins.textField);
        ImageManager::saveImage(scrollBarSkin(), skins.scrollBar);
        ImageManager::saveImage(windowSkin(), skins.window);
        return skins;
    }

    // A rounded bar across a whole row: its ends become the caps, its
    // straight middle the tile.
    static void bar(QPainter& p, QRectF row, QColor top, QColor bottom, QColor rim)
    {
        QLinearGradient fill(row.topLeft(), row.bottomLeft());
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        p.setPen(QPen(rim, 1.5));
        p.setBrush(fill);
        p.drawRoundedRect(row.adjusted(1, 1, -1, -1), 10, 10);
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.drawLine(QPointF(row.left() + 10, row.top() + 3.5), QPointF(row.right() - 10, row.top() + 3.5));
    }

    // 3 x 3 cells of 16 x 32: disabled, normal, pressed.
    static libs::kelvo::gfx::Image buttonSkin()
    {
        auto image = libs::kelvo::gfx::ImageManager::createImage(48, 96);
        QPainter p(image.get());
        p.setRenderHint(QPainter::Antialiasing);
        bar(p, {0, 0, 48, 32}, QColor(96, 100, 108), QColor(64, 66, 72), QColor(40, 40, 44));
        bar(p, {0, 32, 48, 32}, QColor(44, 170, 160), QColor(18, 96, 104), QColor(8, 48, 56));
        bar(p, {0, 64, 48, 32}, QColor(8, 60, 68), QColor(20, 118, 112), QColor(120, 230, 220));
        return image;
    }

    // 1 x 4 cells of 24 x 24: disabled unchecked, disabled checked,
    // unchecked, checked.
    static libs::kelvo::gfx::Image checkBoxSkin()
    {
        auto image = libs::kelvo::gfx::ImageManager::createImage(24, 96);
        QPainter p(image.get());
        p.setRenderHint(QPainter::Antialiasing);
        for (int row = 0; row < 4; ++row) {
            const bool enabled = row >= 2;
            const bool checked = row % 2 == 1;
            const QRectF box(3, row * 24 + 3, 18, 18);
            p.setPen(QPen(enabled ? QColor(240, 176, 40) : QColor(120, 120, 120), 2));
            p.setBrush(enabled ? QColor(40, 32, 20) : QColor(48, 48, 48));
            p.drawRoundedRect(box, 4, 4);
            if (checked) {
                QPainterPath tick;
                tick.moveTo(box.left() + 4, box.top() + 9);
                tick.lineTo(box.left() + 8, box.top() + 13);
                tick.lineTo(box.left() + 14, box.top() + 5);
                p.setPen(QPen(enabled ? QColor(255, 214, 90) : QColor(150, 150, 150), 2.5, Qt::SolidLine, Qt::RoundCap,
                              Qt::RoundJoin));
                p.setBrush(Qt::NoBrush);
                p.drawPath(tick);
            }
        }
        return image;
    }

    // 3 x 3 cells of 24 x 28: arrows at both ends over a slate bar;
    // disabled or unavailable, normal, pressed.
    static libs::kelvo::gfx::Image fieldSkin()
    {
        auto image = libs::kelvo::gfx::ImageManager::createImage(72, 84);
        QPainter p(image.get());
        p.setRenderHint(QPainter::Antialiasing);
        const QColor arrows[] = {QColor(90, 96, 110), QColor(150, 190, 255), QColor(255, 255, 255)};
        const QColor tops[] = {QColor(58, 62, 72), QColor(52, 64, 96), QColor(70, 90, 140)};
        for (int row = 0; row < 3; ++row) {
            const double y = row * 28;
            bar(p, {0, y, 72, 28}, tops[row], QColor(26, 30, 44), QColor(14, 16, 24));
            p.setPen(Qt::NoPen);
            p.setBrush(arrows[row]);
            const QPointF left[] = {{7, y + 14}, {16, y + 8}, {16, y + 20}};
            const QPointF right[] = {{65, y + 14}, {56, y + 8}, {56, y + 20}};
            p.drawPolygon(left, 3);
            p.drawPolygon(right, 3);
        }
        return image;
    }

    // A 310 x 34 panel behind a label.
    static libs::kelvo::gfx::Image panelSkin()
    {
        auto image = libs::kelvo::gfx::ImageManager::createImage(310, 34);
        QPainter p(image.get());
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 310, 0);
        fill.setColorAt(0, QColor(36, 20, 60));
        fill.setColorAt(1, QColor(16, 28, 56));
        p.setPen(QPen(QColor(120, 90, 200), 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(0.5, 0.5, 309, 33), 8, 8);
        return image;
    }

    // 3 x 1 cells of 16 x 36: an inset dark bar.
    static libs::kelvo::gfx::Image textFieldSkin()
    {
        auto image = libs::kelvo::gfx::ImageManager::createImage(48, 36);
        QPainter p(image.get());
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 0, 36);
        fill.setColorAt(0, QColor(8, 10, 18));
        fill.setColorAt(1, QColor(30, 34, 52));
        p.setPen(QPen(QColor(110, 120, 160), 1.5));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(1, 1, 46, 34), 8, 8);
        return image;
    }

    // 6 x 3 cells of 14 x 14. Columns 0 to 2: the horizontal bar's left
    // arrow, track and right arrow, rows disabled, normal, pressed; columns
    // 3 to 5: the vertical bar's states, rows its up arrow, track and down
    // arrow.
    static libs::kelvo::gfx::Image scrollBarSkin()
    {
        auto image = libs::kelvo::gfx::ImageManager::createImage(84, 42);
        QPainter p(image.get());
        p.setRenderHint(QPainter::Antialiasing);
        const QColor tracks[] = {QColor(40, 40, 46), QColor(34, 40, 62), QColor(34, 40, 62)};
        const QColor arrows[] = {QColor(90, 90, 100), QColor(150, 190, 255), QColor(255, 255, 255)};
        // Pieces 0 and 2 are arrows pointing back and forth along the bar.
        const auto cell = [&](int column, int row, int state, int piece, bool vertical) {
            const QRectF box(column * 14, row * 14, 14, 14);
            p.fillRect(box, tracks[state]);
            if (piece == 1)
                return;
            p.setPen(Qt::NoPen);
            p.setBrush(arrows[state]);
            const QPointF c = box.center();
            const double d = piece == 0 ? -1 : 1;
            QPolygonF arrow;
            if (vertical)
                arrow << QPointF(c.x(), c.y() + 4 * d) << QPointF(c.x() - 4, c.y() - 3 * d)
                      << QPointF(c.x() + 4, c.y() - 3 * d);
            else
                arrow << QPointF(c.x() + 4 * d, c.y()) << QPointF(c.x() - 3 * d, c.y() - 4)
                      << QPointF(c.x() - 3 * d, c.y() + 4);
            p.drawPolygon(arrow);
        };
        for (int state = 0; state < 3; ++state)
            for (int piece = 0; piece < 3; ++piece) {
                cell(piece, state, state, piece, false);
                cell(3 + state, piece, state, piece, true);
            }
        return image;
    }

    // 3 x 3 cells of 16 x 16: a framed panel with round corners.
    static libs::kelvo::gfx::Image windowSkin()
    {
        auto image = libs::kelvo::gfx::ImageManager::createImage(48, 48);
        QPainter p(image.get());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(150, 120, 60), 3));
        p.setBrush(QColor(28, 30, 46, 235));
        p.drawRoundedRect(QRectF(1.5, 1.5, 45, 45), 10, 10);
        p.setPen(QPen(QColor(255, 220, 140, 90), 1));
        p.drawLine(QPointF(12, 5.5), QPointF(36, 5.5));
        return image;
    }
};

} // namespace kelvo_test
