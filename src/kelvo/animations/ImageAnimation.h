#pragma once

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/ImageManager.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::gfx::animations {

// A sprite: one frame of an image cut into nx x ny equal frames, numbered row
// by row (frame k lies in column k mod nx and row k / nx). The image is the
// shared managed image of its file name. A file that cannot be loaded gives a
// 0 x 0 sprite of one frame that draws nothing.
class ImageAnimation : public Animation {
public:
    // any thread. A single-frame sprite at (x, y).
    ImageAnimation(const QString& file, int32_t x, int32_t y,
                   const std::optional<QString>& name = QStringLiteral("ImageAnimation"));
    // any thread. With nx and ny both above 0 the node is one cell
    // (image width / nx, image height / ny) in size; otherwise it is the whole
    // image and the sprite has one frame.
    ImageAnimation(const QString& file, int32_t x, int32_t y, int32_t nx, int32_t ny,
                   const std::optional<QString>& name = QStringLiteral("ImageAnimation"));

    // The getters and setImageIndex: any thread; plain fields, so while a
    // sequencer runs, from its handlers and listeners or under lockScene().
    int32_t getHrzImageCount() const { return nx_; }
    int32_t getVrtImageCount() const { return ny_; }
    // nx x ny (saturated at the 32-bit maximum).
    int32_t getImageCount() const;
    int32_t getImageIndex() const { return imageIndex_; }
    const Image& getImage() const { return image_; }
    // Accepted only for 0 <= index < getImageCount(); anything else is ignored.
    void setImageIndex(int32_t index);

    // frame-loop thread only. Draws the current frame's cell, of the node's
    // current size, at (0, 0); reloads an image whose contents were lost
    // while the canvas has the focus.
    void update(QPainter* context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    void handleFocusEvent(FocusEvent& event) override;

private:
    QString file_;
    Image image_;
    int32_t imageIndex_ = 0;
    int32_t nx_ = 1;
    int32_t ny_ = 1;
};

} // namespace libs::kelvo::gfx::animations
