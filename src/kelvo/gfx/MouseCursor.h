#pragma once

#include "kelvo/gfx/ImageManager.h"

#include <QString>

#include <any>
#include <cstdint>

class QPainter;

namespace libs::kelvo::gfx {

class Sequencer;

// A software mouse cursor drawn from a sprite sheet of nx x ny frames, counted
// row by row. The sequencer moves it with the pointer and draws it last in
// every frame, with its hot spot on the pointer position.
//
// Threads: the sequencer changes and draws it under its scene lock; other
// threads change a cursor in use only while holding Sequencer::lockScene().
class MouseCursor {
public:
    // Throws std::invalid_argument for a none image. With nx or ny 0 or less
    // the whole image is one frame.
    MouseCursor(Image image, int32_t hotSpotX = 0, int32_t hotSpotY = 0, int32_t nx = 1, int32_t ny = 1);
    // The image of ImageManager::loadManagedImage(file); throws
    // std::invalid_argument when it cannot be loaded.
    explicit MouseCursor(const QString& file, int32_t hotSpotX = 0, int32_t hotSpotY = 0, int32_t nx = 1,
                         int32_t ny = 1);

    const Image& getImage() const { return image_; }
    int32_t getX() const { return x_; }
    int32_t getY() const { return y_; }
    // The frame size.
    int32_t getWidth() const { return w_; }
    int32_t getHeight() const { return h_; }
    int32_t getHotSpotX() const { return hx_; }
    int32_t getHotSpotY() const { return hy_; }
    int32_t getHrzImageCount() const { return nx_; }
    int32_t getVrtImageCount() const { return ny_; }
    int32_t getImageCount() const { return nx_ * ny_; }
    int32_t getImageIndex() const { return imageIndex_; }
    // Whatever a widget attaches while it drags something; the cursor only keeps it.
    const std::any& getDragObject() const { return dragObject_; }

    void setLocation(int32_t x, int32_t y)
    {
        x_ = x;
        y_ = y;
    }
    void setHotSpotX(int32_t hx) { hx_ = hx; }
    void setHotSpotY(int32_t hy) { hy_ = hy; }
    void setDragObject(std::any object) { dragObject_ = std::move(object); }
    // Ignored outside 0..getImageCount()-1.
    void setImageIndex(int32_t index);

    // Draws the current frame with its top-left at (x - hx, y - hy).
    void update(QPainter* context, Sequencer* observer) const;

    // "MouseCursor [x,y,frame w x h, index i/n]"; the word null for none.
    static QString textOf(const MouseCursor* cursor);

private:
    Image image_;
    int32_t nx_ = 1;
    int32_t ny_ = 1;
    int32_t w_ = 0;
    int32_t h_ = 0;
    int32_t imageIndex_ = 0;
    int32_t hx_ = 0;
    int32_t hy_ = 0;
    int32_t x_ = 0;
    int32_t y_ = 0;
    std::any dragObject_;
};

} // namespace libs::kelvo::gfx
