/*
 * Scopes a painter's state to one text rectangle, from construction until destruction.
 */
#include "TextBox.h"

#include "kelvo/gfx/ImageManager.h"

#include <QFont>
#include <QPainter>

namespace libs::kelvo::gfx::animations::detail {

TextBox::TextBox(QPainter* context, const Rectangle& box, const QFont& font) : context_(context)
{
    context_->save();
    context_->translate(box.x, box.y);
    // The clip is set after the translation, so (0, 0) here is the box's corner.
    context_->setClipRect(0, 0, box.width, box.height);
    ImageManager::setMaxGraphicsQuality(context_);
    context_->setFont(font);
}

TextBox::~TextBox()
{
    context_->restore();
}

} // namespace libs::kelvo::gfx::animations::detail
